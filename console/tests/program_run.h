// Runs the real QJV_C for end-to-end tests: arguments, text on its standard
// input, its standard output collected while it runs, its exit code.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_files.h"

namespace console_test {

using namespace std::chrono_literals;

// Waits this long for anything the program should do: generous for a loaded machine.
inline constexpr auto kDeadline = 20s;

// The program under test: $QJV_BIN_DIR/QJV_C.
std::string ProgramPath();

class Program {
 public:
  // Starts the program in `workDir` (empty: the test's own) with `extraEnv`
  // ("NAME=value") added to the environment.
  Program(const std::vector<std::string>& args, const std::string& workDir = {},
          const std::vector<std::string>& extraEnv = {});
  ~Program();  // kills the program when it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void Send(const std::string& text);  // writes to its standard input
  void CloseInput();                   // end of input
  // Stops reading its standard output once the next text arrives, and closes
  // the pipe: later writes find no reader, as after `QJV_C | head -1`.
  void CloseOutputAfterNextRead();

  std::string Output() const;  // standard output so far
  std::string Errors() const;  // standard error so far

  // Polls until the output holds `text` `count` times; false at the deadline.
  bool WaitForOutput(const std::string& text, int count = 1,
                     std::chrono::milliseconds deadline = kDeadline) const;
  // Waits for the end; the exit code, 128 + signal when killed, -1 at the deadline.
  int Wait(std::chrono::milliseconds deadline = kDeadline);
  bool Running();
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  void ReadLoop(int fd, std::string* into);

  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = -1;
  bool ended_ = false;
  std::atomic<bool> dropOutput_{false};
  mutable std::mutex guard_;
  std::string out_, err_;
  std::thread outReader_, errReader_;
};

// Runs the program to its end with `input` on its standard input (then end of input).
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};
Result RunProgram(const std::vector<std::string>& args, const std::string& input = {},
                  const std::string& workDir = {}, const std::vector<std::string>& extraEnv = {});

// File helpers.
using qjv_testing::Exists;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;

}  // namespace console_test
