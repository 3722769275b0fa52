/*
 * Starts QJV_C as a child process with its standard input, output and error on three pipes, for
 * end-to-end tests. Two reader threads append the child's output and error to strings under
 * `guard_`, and tests read or poll those strings while the child runs. `Wait` reaps the child with
 * non-blocking `waitpid` polls and joins the readers once it has ended. The destructor kills a
 * child that still runs, then reaps it, closes input and joins the readers.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

// The parent's environment, copied into the child's below.
extern char** environ;

namespace console_test {

namespace {
// The posix_spawn family returns the error number instead of setting errno.
void Check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Counts non-overlapping matches: "aa" in "aaaa" counts 2, not 3.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}
}  // namespace

std::string ProgramPath() {
  const char* dir = std::getenv("QJV_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/QJV_C";
}

Program::Program(const std::vector<std::string>& args, const std::string& workDir,
                 const std::vector<std::string>& extraEnv) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's ends out of the child; dup2 onto 0, 1 and 2 clears the flag on
  // the copies.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");

  posix_spawn_file_actions_t actions;
  Check(posix_spawn_file_actions_init(&actions), "spawn actions");
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  const std::string path = ProgramPath();
  // argv[0] is the program path, followed by the caller's arguments.
  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // extraEnv replaces any entry of the same name.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // The name keeps its '=', so "PATH=/usr" gives "PATH=" and does not match "PATHX=1". An entry
    // without '=' gives an empty name, which matches any extraEnv entry.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extraEnv) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  // argv and envp point into argStore and envStore, which must stay alive until this call returns.
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent closes the child's pipe ends so the reader threads see end of file once the child
  // exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::system_error(rc, std::generic_category(), "cannot start " + path);
  }
  in_ = in[1];
  // A program that ended early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Each reader thread closes its own descriptor when its loop ends.
  outReader_ = std::thread(&Program::ReadLoop, this, out[0], &out_);
  errReader_ = std::thread(&Program::ReadLoop, this, err[0], &err_);
}

Program::~Program() {
  // Wait after SIGKILL reaps the child so the pipes close before the joins.
  if (Running()) Kill();
  Wait();
  CloseInput();
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void Program::ReadLoop(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means end of file: every writer has closed the pipe.
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(guard_);
      into->append(buf, static_cast<size_t>(n));
    }
    // Once the flag is set, this keeps the chunk it just read, then closes the read end.
    if (into == &out_ && dropOutput_) break;
  }
  ::close(fd);
}

void Program::CloseOutputAfterNextRead() { dropOutput_ = true; }

void Program::Send(const std::string& text) {
  size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void Program::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::string Program::Output() const {
  std::lock_guard<std::mutex> lock(guard_);
  return out_;
}

std::string Program::Errors() const {
  std::lock_guard<std::mutex> lock(guard_);
  return err_;
}

bool Program::WaitForOutput(const std::string& text, int count,
                            std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    // Checks every 20 ms, and once more at the deadline.
    if (CountOf(Output(), text) >= static_cast<size_t>(count)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return CountOf(Output(), text) >= static_cast<size_t>(count);
}

int Program::Wait(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!ended_) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      ended_ = true;
      // A child killed by SIGKILL (signal 9) gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Any other waitpid error, such as ECHILD, ends the loop and returns -1.
    if (got < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(10ms);
  }
  if (ended_) {
    // The output pipes close with the program (unless it left children holding them).
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
  }
  return ended_ ? status_ : -1;
}

bool Program::Running() {
  if (ended_) return false;
  // A zero deadline makes Wait a single non-blocking poll.
  return Wait(0ms) == -1 && !ended_;
}

void Program::Kill() {
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (!ended_) ::kill(pid_, SIGKILL);
}

Result RunProgram(const std::vector<std::string>& args, const std::string& input,
                  const std::string& workDir, const std::vector<std::string>& extraEnv) {
  Program p(args, workDir, extraEnv);
  p.Send(input);
  // Closing input lets a program that reads to end of file finish.
  p.CloseInput();
  Result r;
  r.code = p.Wait();
  r.out = p.Output();
  r.err = p.Errors();
  return r;
}

}  // namespace console_test
