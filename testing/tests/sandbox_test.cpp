// The sandbox must give the programs their real fixed paths while keeping
// the machine's own /etc, /dev and /var/lock untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pty.h>

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string sandbox() { return std::string(std::getenv("QJV_SOURCE_DIR")) + "/testing/sandbox"; }

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Sandbox, WritesInsideStayInside) {
  // Names of this test's own: the machine may well hold the programs' real
  // files (/etc/QJV.ini after any run), which say nothing about the sandbox.
  const std::string own = "qjv-sandbox-test-" + std::to_string(::getpid());
  const std::string etc = "/etc/" + own;
  const std::string marker = "/var/lock/LCK.." + own;
  const std::string dev = "/dev/ttykzr-" + own;
  for (const std::string& path : {etc, marker, dev}) ASSERT_FALSE(exists(path)) << path;

  const std::string inside = "echo x > " + etc + " && test -d /etc/udev/rules.d && touch " + marker +
                             " && ln -s pts/0 " + dev + " && test -e " + etc;
  ASSERT_EQ(run(sandbox() + " sh -c '" + inside + "'"), 0);

  for (const std::string& path : {etc, marker, dev}) EXPECT_FALSE(exists(path)) << path;
}

TEST(Sandbox, PassesExitCodeThrough) {
  EXPECT_EQ(run(sandbox() + " sh -c 'exit 7'"), 7);
}

TEST(Sandbox, PseudoTerminalsWorkInside) {
  // Run inside the sandbox: ptys come from its own devpts instance.
  int master = -1, slave = -1;
  char name[64] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(name).rfind("/dev/pts/", 0), 0u);
  ::close(master);
  ::close(slave);
}

}  // namespace
