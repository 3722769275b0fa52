// The library log: file layout, levels, sections, the size cap and failures.
// The log is one per process: every test stops it before and after itself.
#include "device/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "testing/log_reader.h"
#include "testing/test_files.h"

namespace fs = std::filesystem;
using qjv_testing::ReadFile;

namespace {

const std::string Stars34(34, '*');
const std::string Stars43(43, '*');

void Stop_Quietly() {
  try {
    Stop_Log();
  } catch (const std::system_error&) {
  }
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The text after the "date-time-" prefix, checked against the locale's formats.
std::string Message(const std::string& line) {
  const std::string stamp = qjv_testing::LogPrefix();
  const size_t prefix = stamp.size();
  EXPECT_GE(line.size(), prefix) << line;
  std::string date = stamp.substr(0, stamp.find('-'));
  EXPECT_EQ(line.substr(0, date.size()), date) << line;  // today's date (flaky only at midnight)
  EXPECT_EQ(line[prefix - 1], '-') << line;
  return line.substr(prefix);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Stop_Quietly();
    dir_ = tmp_.path();
    path_ = dir_ + "/serial_log";
  }
  void TearDown() override {
    Stop_Quietly();
  }
  qjv_testing::TempDir tmp_;
  std::string dir_, path_;
};

TEST_F(LogTest, NewFileGetsHeaderThenSectionBanner) {
  EXPECT_TRUE(Start_Log(path_, 500000, 1000, 3));
  auto l = Lines(path_);
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[0], Stars34);
  EXPECT_EQ(l[1], "*    LOG rozov_evezod.so 64      *");
  EXPECT_EQ(l[1].size(), 34u);
  EXPECT_EQ(l[2], Stars34);
  EXPECT_EQ(Message(l[3]), Stars43);
  EXPECT_EQ(Message(l[4]), "*            New Log Section 64           *");
  EXPECT_EQ(Message(l[5]), Stars43);
  EXPECT_EQ(Message(l[6]), "Debug_Level=3");
  EXPECT_EQ(ReadFile(path_).back(), '\n');
}

TEST_F(LogTest, OnlyLevelsUpToDebugLevelAreWritten) {
  Start_Log(path_, 500000, 1000, 2);
  for (int level : {0, 1, 2, 3, 9}) Write_Log(level, "level " + std::to_string(level));
  auto l = Lines(path_);
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(Message(l[7]), "level 0");
  EXPECT_EQ(Message(l[8]), "level 1");
  EXPECT_EQ(Message(l[9]), "level 2");
}

TEST_F(LogTest, SecondStartLogOnlyRaisesTheLevel) {
  struct Case {
    int32_t level;
    int32_t expect_level;
    const char* expect_new_line;  // nullptr: nothing written
  } cases[] = {{2, 5, nullptr}, {5, 5, "Debug_Level=5"}, {7, 7, "Debug_Level=7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    Stop_Quietly();
    fs::remove(path_);
    ASSERT_TRUE(Start_Log(path_, 500000, 1000, 5));
    size_t before = Lines(path_).size();
    EXPECT_FALSE(Start_Log(dir_ + "/other", 10, 1, c.level));
    auto l = Lines(path_);
    if (c.expect_new_line) {
      ASSERT_EQ(l.size(), before + 1);
      EXPECT_EQ(Message(l.back()), c.expect_new_line);
    } else {
      EXPECT_EQ(l.size(), before);
    }
    TLogState s = Log_State();
    EXPECT_EQ(s.Debug_Level, c.expect_level);
    EXPECT_EQ(s.Log_File, path_);
    EXPECT_EQ(s.Max_Size, 500000);
    EXPECT_EQ(s.Lines_To_Delete, 1000);
    EXPECT_FALSE(fs::exists(dir_ + "/other"));
  }
}

TEST_F(LogTest, DeletedFileIsRecreatedWithHeader) {
  Start_Log(path_, 500000, 1000, 1);
  fs::remove(path_);
  Write_Log(1, "after delete");
  auto l = Lines(path_);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], Stars34);
  EXPECT_EQ(l[2], Stars34);
  EXPECT_EQ(Message(l[3]), "after delete");
}

TEST_F(LogTest, InactiveLogWritesNothing) {
  Write_Log(0, "nobody listens");
  Stop_Log();
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(Log_State().Log_Active);
}

TEST_F(LogTest, StopLogEndsTheSectionAndANewStartUsesNewSettings) {
  Start_Log(path_, 500000, 1000, 1);
  Stop_Log();
  EXPECT_EQ(Message(Lines(path_).back()), "*************** Stop Loging ***************");
  Write_Log(0, "after stop");
  EXPECT_EQ(Message(Lines(path_).back()), "*************** Stop Loging ***************");

  const std::string second = dir_ + "/second";
  EXPECT_TRUE(Start_Log(second, 1234, 5, 0));
  TLogState s = Log_State();
  EXPECT_EQ(s.Log_File, second);
  EXPECT_EQ(s.Max_Size, 1234);
  EXPECT_EQ(s.Lines_To_Delete, 5);
  EXPECT_EQ(s.Debug_Level, 0);
  EXPECT_EQ(Message(Lines(second).back()), "Debug_Level=0");
}

// The next message brings the file to exactly the cap, or one byte past it.
TEST_F(LogTest, CapKeepsExactly500000AndTrimsOneByteMore) {
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    Stop_Quietly();
    fs::remove(path_);
    Start_Log(path_, 500000, 1000, 1);
    // Pad with 100-byte lines, the last one adjusted to land exactly.
    const std::string text = "the message";
    const size_t line_len = Lines(path_).back().size() - std::string("Debug_Level=1").size() + text.size() + 1;
    const size_t target = 500000 + extra - line_len;
    size_t size = fs::file_size(path_);
    {
      std::ofstream out(path_, std::ios::app | std::ios::binary);
      while (target - size > 200) {
        out << std::string(99, 'p') << '\n';
        size += 100;
      }
      out << std::string(target - size - 1, 'q') << '\n';
    }
    ASSERT_EQ(fs::file_size(path_), target);
    const std::string before = ReadFile(path_);
    Write_Log(1, text);
    const std::string after = ReadFile(path_);
    if (extra == 0) {
      EXPECT_EQ(after.size(), 500000u);
      EXPECT_EQ(after.substr(0, before.size()), before);
    } else {
      // The 3 header lines, 4 section lines and 993 pad lines are gone.
      size_t cut = 0;
      for (int i = 0; i < 1000; ++i) cut = before.find('\n', cut) + 1;
      EXPECT_EQ(after.size(), 500001 - cut);
      EXPECT_EQ(after.substr(0, 100), std::string(99, 'p') + '\n');
      EXPECT_EQ(Message(Lines(path_).back()), text);
    }
  }
}

TEST_F(LogTest, TrimOfFewerLinesThanTheDropCountLeavesAnEmptyFile) {
  Start_Log(path_, 100, 1000, 1);
  Write_Log(1, std::string(200, 'x'));
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(fs::file_size(path_), 0u);
  Write_Log(1, "next");
  ASSERT_EQ(Lines(path_).size(), 1u);
  EXPECT_EQ(Message(Lines(path_)[0]), "next");
}

TEST_F(LogTest, TrimKeepsTheFilesPermissions) {
  Start_Log(path_, 2000, 2, 1);
  fs::permissions(path_, fs::perms(0640));
  for (int i = 0; i < 40; ++i) Write_Log(1, std::string(60, 'y'));
  EXPECT_LE(fs::file_size(path_), 2000u);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::mask, fs::perms(0640));
  for (const auto& e : fs::directory_iterator(dir_))  // no temporary left behind
    EXPECT_EQ(e.path().filename(), "serial_log");
}

TEST_F(LogTest, UnwritableFileThrowsNamingItAndReleasesTheLock) {
  std::ofstream(dir_ + "/plain") << "x";
  fs::create_directory(dir_ + "/serial_log");
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {dir_ + "/plain/serial_log", ENOTDIR},
      {dir_ + "/missing/serial_log", ENOENT},
      {dir_ + "/serial_log", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Stop_Quietly();
    try {
      Start_Log(c.path, 500000, 1000, 1);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
      EXPECT_EQ(e.code().value(), c.err);
    }
    // Another thread can still take the lock: it fails the same way, not hangs.
    auto other = std::async(std::launch::async, [] {
      try {
        Write_Log(0, "x");
      } catch (const std::system_error&) {
        return true;
      }
      return false;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(other.get());
    EXPECT_THROW(Stop_Log(), std::system_error);
    EXPECT_FALSE(Log_State().Log_Active);
  }
}

TEST_F(LogTest, OpenLogUsesTheWorkingDirectory) {
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  Open_Log(1);
  Write_Log(2, "too detailed");
  Write_Log(1, "kept");
  ASSERT_EQ(::chdir(old), 0);
  auto l = Lines(path_);
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(Message(l[6]), "Debug_Level=1");
  EXPECT_EQ(Message(l[7]), "Serial V2.2 64bits");
  EXPECT_EQ(Message(l[8]), "kept");
  TLogState s = Log_State();
  EXPECT_EQ(s.Max_Size, 500000);
  EXPECT_EQ(s.Lines_To_Delete, 1000);
}

TEST(LogText, BoolAndOkTexts) {
  EXPECT_EQ(Bool_Str(true), "TRUE");
  EXPECT_EQ(Bool_Str(false), "FALSE");
  EXPECT_EQ(Ok_Str(true), "OK");
  EXPECT_EQ(Ok_Str(false), "N_OK");
}

}  // namespace
