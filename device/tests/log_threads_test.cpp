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

namespace fs = std::filesystem;

TEST(LogThreads, TwoWritersNeverInterleaveInsideALine) {
  char tmpl[] = "/tmp/qjv-log-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, path = dir + "/serial_log";
  // A small cap so trimming runs while both threads write.
  ASSERT_TRUE(Start_Log(path, 200000, 1000, 1));

  const std::string body(60, '=');
  auto writer = [&](char who) {
    for (int i = 0; i < 5000; ++i) Write_Log(1, std::string(1, who) + std::to_string(i) + body + who);
  };
  std::thread a(writer, 'A'), b(writer, 'B');
  a.join();
  b.join();
  Stop_Log();

  std::ifstream in(path);
  std::map<char, int> last{{'A', -1}, {'B', -1}};
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find('*') != std::string::npos || line.find("Debug_Level=") != std::string::npos) continue;
    // "<date>-<time>-<who><n><body><who>"
    ASSERT_GE(line.size(), body.size() + 3) << line;
    char who = line.back();
    ASSERT_TRUE(who == 'A' || who == 'B') << line;
    size_t start = line.size() - 1 - body.size();
    ASSERT_EQ(line.substr(start, body.size()), body) << line;
    size_t tag = line.rfind(who, start - 1);
    ASSERT_NE(tag, std::string::npos) << line;
    ASSERT_EQ(line[tag - 1], '-') << line;
    int n = std::stoi(line.substr(tag + 1, start - tag - 1));
    EXPECT_GT(n, last[who]) << "each thread's lines stay in order";
    last[who] = n;
    ++seen;
  }
  EXPECT_EQ(last['A'], 4999);
  EXPECT_EQ(last['B'], 4999);
  EXPECT_GT(seen, 1000);
  fs::remove_all(dir);
}
