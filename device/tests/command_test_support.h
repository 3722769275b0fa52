// Helpers shared by the tests of the command, udev, serial-port and API
// modules: stand-in programs on PATH and links in /dev; the test process's own
// log and the wait come from testing/.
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
#include "testing/log_reader.h"
#include "testing/test_files.h"
#include "testing/wait_until.h"

namespace device_test {

using qjv_testing::Exists;
using qjv_testing::LogReader;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WaitUntil;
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

}  // namespace device_test

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>

namespace device_test {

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

}  // namespace device_test
