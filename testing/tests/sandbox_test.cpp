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
  ASSERT_FALSE(exists("/etc/QJV.ini")) << "the machine itself has /etc/QJV.ini; refusing to test over it";
  const std::string marker = "/var/lock/LCK..qjv-sandbox-test";
  const std::string dev = "/dev/ttykzr-qjv-sandbox-test";
  ASSERT_FALSE(exists(marker));
  ASSERT_FALSE(exists(dev));

  const std::string inside =
      "echo x > /etc/QJV.ini && test -d /etc/udev/rules.d && touch " + marker + " && ln -s pts/0 " + dev;
  ASSERT_EQ(run(sandbox() + " sh -c '" + inside + "'"), 0);

  EXPECT_FALSE(exists("/etc/QJV.ini"));
  EXPECT_FALSE(exists(marker));
  EXPECT_FALSE(exists(dev));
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
