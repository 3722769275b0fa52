// Two threads logging at once: every line stays whole, also while the file is
// being trimmed under them.
#include "device/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

#include "testing/test_files.h"

namespace {

// Two threads write 5000 numbered lines each; answers how many whole lines of
// each thread the file holds, failing on any line that is not whole or in order.
std::map<char, int> Write_From_Two_Threads(int32_t cap) {
  const qjv_testing::TempDir dir;
  const std::string path = dir / "serial_log";
  EXPECT_TRUE(Start_Log(path, cap, 1000, 1));

  const std::string body(60, '=');
  auto writer = [&](char who) {
    for (int i = 0; i < 5000; ++i) Write_Log(1, std::string(1, who) + std::to_string(i) + body + who);
  };
  std::thread a(writer, 'A'), b(writer, 'B');
  a.join();
  b.join();
  Stop_Log();

  std::ifstream in(path);
  std::map<char, int> last{{'A', -1}, {'B', -1}}, count{{'A', 0}, {'B', 0}};
  for (std::string line; std::getline(in, line);) {
    if (line.find('*') != std::string::npos || line.find("Debug_Level=") != std::string::npos) continue;
    // "<date>-<time>-<who><n><body><who>"
    const char who = line.empty() ? '?' : line.back();
    const size_t start = line.size() - 1 - body.size();
    const size_t tag = line.size() > body.size() + 2 ? line.rfind(who, start - 1) : std::string::npos;
    if ((who != 'A' && who != 'B') || line.substr(start, body.size()) != body || tag == std::string::npos ||
        tag == 0 || line[tag - 1] != '-') {
      ADD_FAILURE() << "broken line: " << line;
      break;
    }
    const int n = std::stoi(line.substr(tag + 1, start - tag - 1));
    EXPECT_GT(n, last[who]) << "each thread's lines stay in order";
    last[who] = n;
    ++count[who];
  }
  return count;
}

TEST(LogThreads, TwoWritersNeverInterleaveInsideALine) {
  auto count = Write_From_Two_Threads(500000 * 4);
  EXPECT_EQ(count['A'], 5000);
  EXPECT_EQ(count['B'], 5000);
}

TEST(LogThreads, LinesStayWholeWhileTheFileIsTrimmed) {
  auto count = Write_From_Two_Threads(200000);
  EXPECT_GT(count['A'] + count['B'], 1000);
}

}  // namespace
