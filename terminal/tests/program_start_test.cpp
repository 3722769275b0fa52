// The desktop program runs as it was started: one program image with the
// environment it was given, so that a tool running it (valgrind, a debugger,
// perf) watches the program itself and its helpers inherit what the user gave.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/sandbox_guard.h"
#include "testing/test_files.h"
#include "testing/wait_until.h"

extern char** environ;

namespace {

using qjv_testing::Exists;
using qjv_testing::ReadFile;
using qjv_testing::WriteFile;

constexpr const char* kIni = "/etc/QJV.ini";

// Writes /etc/QJV.ini and /etc/Operador: inside the sandbox only.
class ProgramStart : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    WriteFile("/etc/Operador", "Ana\n");
    WriteFile(kIni, "[DATABASE]\nCaminho=" + dir / "QJV_DB" +
                        "\n\n[MENUS]\nAnima=0\nMessag=0\nScroll=0\n\n[IDENTIFY]\nOPERA=Ana\n");
  }
  void TearDownInSandbox() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::remove(kIni);
    std::remove("/etc/Operador");
  }

  qjv_testing::TempDir dir;
  pid_t pid = -1;
};

TEST_F(ProgramStart, RunsInTheEnvironmentItWasGiven) {
  // The test's own environment (the libusb double, the sanitizers' settings)
  // and the offscreen platform.
  std::vector<std::string> given{"QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) given.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : given) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = std::string(std::getenv("QJV_BIN_DIR")) + "/QJV";
  char* argv[] = {program.data(), nullptr};
  const std::string log = dir / "qjv.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Past its start-up: the data file made where the configuration names it.
  ASSERT_TRUE(qjv_testing::WaitUntil([&] { return Exists(dir / "QJV_DB"); }, std::chrono::seconds(30)))
      << ReadFile(log);
  ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ended at its start: " << ReadFile(log);
  // The kernel's copy of the environment the running image was started with.
  const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> seen;
  for (size_t start = 0, end; (end = environment.find('\0', start)) != std::string::npos; start = end + 1)
    seen.push_back(environment.substr(start, end - start));
  std::string added, lost;
  for (const auto& e : seen)
    if (std::find(given.begin(), given.end(), e) == given.end()) added += " " + e;
  for (const auto& e : given)
    if (std::find(seen.begin(), seen.end(), e) == seen.end()) lost += " " + e;
  EXPECT_EQ(added + lost, "") << "added:" << added << "; lost:" << lost;
  EXPECT_EQ(seen.size(), given.size());
}

}  // namespace
