// Reading back the messages of the device library's log file in tests.
#pragma once

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace qjv_testing {

// The "date-time-" text the log puts before each message, as written now in
// the current locale (its length is the same all day).
inline std::string LogPrefix() {
  char buf[128];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  const size_t size = std::strftime(buf, sizeof buf, "%x-%X-", &tm);
  return std::string(buf, size);
}

// The messages (the text after the prefix) written to the log at `path` after
// its first section banner (the "Debug_Level=" line), in order.
inline std::vector<std::string> LogMessages(const std::string& path) {
  const size_t prefix = LogPrefix().size();
  std::vector<std::string> out;
  std::ifstream in(path);
  bool started = false;
  for (std::string line; std::getline(in, line);) {
    if (line.size() < prefix) continue;
    std::string text = line.substr(prefix);
    if (started) out.push_back(text);
    if (text.rfind("Debug_Level=", 0) == 0) started = true;
  }
  return out;
}

}  // namespace qjv_testing
