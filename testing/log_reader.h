// Reading back the device library's log in tests: the messages of a log
// file, lines of log text, and the test process's own log.
#pragma once

#include <cstddef>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/log.h"
#include "testing/test_files.h"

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

// Lines of log text that contain `text`.
inline int LogCount(const std::string& log, const std::string& text) {
  std::istringstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

// Whether a line of log text ends with `text` (the date and time come first).
inline bool LogHasLine(const std::string& log, const std::string& text) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
  return false;
}

// The test process's own log, opened once at the highest level in a folder of
// its own; a test marks where it begins and reads what was written since.
class LogReader {
 public:
  static LogReader& Get() {
    static LogReader reader;
    return reader;
  }
  // Marks the end of what has been written so far.
  void Mark() { mark_ = ReadFile(file_).size(); }
  // What was written since the last Mark.
  std::string SinceMark() const {
    const std::string all = ReadFile(file_);
    return all.size() > mark_ ? all.substr(mark_) : std::string();
  }
  // Whether the message `text` was written since the last Mark.
  bool Has(const std::string& text) const { return SinceMark().find("-" + text + "\n") != std::string::npos; }

 private:
  LogReader() : file_(dir_ / "serial_log") { Start_Log(file_, 100000000, 1000, Log_Level::Poll_Detail); }
  TempDir dir_;
  std::string file_;
  size_t mark_ = 0;
};

}  // namespace qjv_testing
