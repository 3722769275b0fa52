// Helpers shared by the tests of the command, udev, serial-port and API
// modules: stand-in programs on PATH, and a log opened at
// the highest level whose new text a test can read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "device/log.h"
#include "testing/test_files.h"

namespace qjv_test {

using qjv_testing::Exists;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;

// A shell script made executable; Body follows "#!/bin/sh".
inline void Write_Script(const std::string& Path, const std::string& Body) {
  WriteFile(Path, "#!/bin/sh\n" + Body + "\n", 0755);
}

// Puts Dir first on PATH for the life of the object.
class Path_First {
 public:
  explicit Path_First(const std::string& Dir) {
    const char* Old = std::getenv("PATH");
    Old_ = Old ? Old : "";
    ::setenv("PATH", (Dir + ":" + Old_).c_str(), 1);
  }
  ~Path_First() { ::setenv("PATH", Old_.c_str(), 1); }

 private:
  std::string Old_;
};

// The log of the test process, opened once at level 9 in its own folder.
class Log_Reader {
 public:
  static Log_Reader& Get() {
    static Log_Reader R;
    return R;
  }
  // Marks the end of what has been written so far.
  void Mark() { Mark_ = ReadFile(File_).size(); }
  // What was written since the last Mark.
  std::string Since_Mark() const {
    std::string All = ReadFile(File_);
    return All.size() > Mark_ ? All.substr(Mark_) : std::string();
  }
  // Whether a message Text was written since the last Mark (each message
  // ends a "date-time-" prefix and is followed by LF).
  bool Has(const std::string& Text) const {
    return Since_Mark().find("-" + Text + "\n") != std::string::npos;
  }

 private:
  Log_Reader() : File_(Dir_ / "serial_log") { Start_Log(File_, 100000000, 1000, 9); }
  TempDir Dir_;
  std::string File_;
  size_t Mark_ = 0;
};

}  // namespace qjv_test

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>

namespace qjv_test {

// Polls Condition until it holds or 20 s have passed.
template <class F>
bool Eventually(F Condition) {
  auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A symbolic link in /dev (inside the sandbox) removed with the object.
class Dev_Link {
 public:
  Dev_Link(const std::string& Target, const std::string& Link) : Link_(Link) {
    ::unlink(Link.c_str());
    if (::symlink(Target.c_str(), Link.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), "symlink " + Link);
  }
  ~Dev_Link() { ::unlink(Link_.c_str()); }
  Dev_Link(const Dev_Link&) = delete;
  Dev_Link& operator=(const Dev_Link&) = delete;

 private:
  std::string Link_;
};

}  // namespace qjv_test
