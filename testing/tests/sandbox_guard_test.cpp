// The guard of tests that change /etc, /dev or /var/lock: where it believes it
// runs, and that outside the sandbox a guarded fixture or binary skips and
// leaves every file as it was. Runs in the sandbox, so it may put marker files
// in /etc and /dev and run test binaries that believe they are outside.
#include "testing/sandbox_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_files.h"

extern char** environ;

namespace {

using qjv_testing::Exists;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;

// The files the guarded tests change, each holding a marker while a guarded
// binary runs as if outside.
const std::vector<std::string> kMarked = {"/etc/QJV.ini", "/etc/Operador", "/etc/udev/rules.d/80-Kelm.rules",
                                          "/dev/ttyACM0"};
constexpr const char* kMarker = "marker: the machine's own file\n";

struct Outcome {
  int code = -1;  // exit code; 128 + signal when killed; -1 when it could not start
  std::string output;
};

// Runs a program to its end with the environment changed: `unset` names
// removed, `extra` ("NAME=value") added. Killed after `deadline`.
Outcome RunBounded(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                   const std::vector<std::string>& extra, const std::string& workDir,
                   std::chrono::seconds deadline = std::chrono::seconds(120)) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string& name : unset) drop |= entry.rfind(name + "=", 0) == 0;
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (std::string& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  Outcome out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    out.output = "cannot start " + argv[0];
    return out;
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      out.output += "\n[killed at the deadline]";
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// Marks every file guarded tests change, and removes the marks at the end.
class Markers {
 public:
  Markers() {
    for (const std::string& path : kMarked) {
      std::remove(path.c_str());
      WriteFile(path, kMarker);
    }
  }
  ~Markers() {
    for (const std::string& path : kMarked) std::remove(path.c_str());
  }
  Markers(const Markers&) = delete;
  Markers& operator=(const Markers&) = delete;

  void ExpectUntouched(const std::string& who) const {
    for (const std::string& path : kMarked) EXPECT_EQ(ReadFile(path), kMarker) << who << " changed " << path;
  }
};

TEST(SandboxGuard, OverlayMountTable) {
  const std::string etcOverlay = "36 25 0:32 / /etc rw,relatime shared:1 - overlay overlay rw,lowerdir=/etc\n";
  const std::string etcExt4 = "30 1 8:1 /etc /etc rw,relatime - ext4 /dev/sda1 rw\n";
  const std::string root = "22 1 0:21 / / rw,relatime - overlay overlay rw,lowerdir=/x\n";
  const struct {
    const char* name;
    std::string table;
    bool overlay;
  } cases[] = {
      {"overlay on /etc", root + etcOverlay, true},
      {"no optional fields", "36 25 0:32 / /etc rw - overlay overlay rw\n", true},
      {"nothing on /etc, even with / an overlay", root, false},
      {"a later mount hides the overlay", etcOverlay + etcExt4, false},
      {"an overlay mounted over a plain /etc", etcExt4 + etcOverlay, true},
      {"overlay on a folder below /etc", "36 25 0:32 / /etc/udev rw - overlay overlay rw\n", false},
      {"/etc as a source, not a mount point", "36 25 0:32 /etc /mnt rw - overlay overlay rw\n", false},
      {"another type whose name starts like it", "36 25 0:32 / /etc rw - overlayfs x rw\n", false},
      {"cut short", "36 25 0:32 / /etc\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    std::istringstream table(c.table);
    EXPECT_EQ(qjv_testing::IsOverlayMount(table, "/etc"), c.overlay) << c.name;
  }
}

// The whole judgement from a given mount table: both overlays are needed, and
// only as the last mount on /etc and on /dev themselves.
TEST(SandboxGuard, InsideNeedsOverlaysOnEtcAndDev) {
  const std::string root = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
  const std::string devTmpfs = "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,mode=755\n";
  const std::string etcOverlay =
      "68 27 0:40 / /etc rw,relatime - overlay overlay rw,lowerdir=/etc,upperdir=/tmp/s/etc-up\n";
  const std::string devOverlay =
      "71 23 0:42 / /dev rw,relatime - overlay overlay rw,lowerdir=/dev,upperdir=/tmp/s/dev-up\n";
  // What the sandbox mounts below its /dev overlay.
  const std::string devBelow = "72 71 0:45 / /dev/pts rw,relatime - devpts devpts rw,mode=620,ptmxmode=666\n"
                               "73 71 0:46 / /dev/shm rw,relatime - tmpfs tmpfs rw\n";
  const std::string sandbox = root + devTmpfs + etcOverlay + devOverlay + devBelow;
  const struct {
    const char* name;
    std::string table;
    bool inside;
  } cases[] = {
      {"the sandbox's own table", sandbox, true},
      {"overlays on both, nothing else", etcOverlay + devOverlay, true},
      {"the machine's table", root + devTmpfs, false},
      {"only /etc an overlay", root + devTmpfs + etcOverlay, false},
      {"only /dev an overlay", root + devTmpfs + devOverlay + devBelow, false},
      {"tmpfs instead of overlays",
       root + "68 27 0:40 / /etc rw - tmpfs tmpfs rw\n71 23 0:42 / /dev rw - tmpfs tmpfs rw\n", false},
      {"a bind of a plain folder on /etc", root + devTmpfs + "68 27 254:0 /srv/etc /etc rw - ext4 /dev/vda rw\n" +
                                               devOverlay,
       false},
      {"a bind hides the /etc overlay", sandbox + "80 68 254:0 /srv/etc /etc rw - ext4 /dev/vda rw\n", false},
      {"overlays below /etc and /dev only",
       root + devTmpfs + "68 27 0:40 / /etc/udev rw - overlay overlay rw\n" +
           "71 23 0:42 / /dev/input rw - overlay overlay rw\n",
       false},
      {"overlays on paths that start with /etc and /dev (escaped spaces)",
       root + devTmpfs + "68 27 0:40 / /etc\\040old rw - overlay overlay rw\n" +
           "71 23 0:42 / /dev\\040x rw - overlay overlay rw\n",
       false},
      {"only the root an overlay (a container)", "22 1 0:21 / / rw - overlay overlay rw,lowerdir=/x\n" + devTmpfs,
       false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qjv_testing::InsideSandbox("1", c.table), c.inside) << c.name;
    EXPECT_FALSE(qjv_testing::InsideSandbox(nullptr, c.table)) << c.name << ", variable unset";
    EXPECT_FALSE(qjv_testing::InsideSandbox("0", c.table)) << c.name << ", variable 0";
  }
}

// Restores an environment variable when the test ends.
class KeepVariable {
 public:
  explicit KeepVariable(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    if (value) saved_ = value;
    had_ = value != nullptr;
  }
  ~KeepVariable() {
    if (had_)
      ::setenv(name_, saved_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(SandboxGuard, InsideNeedsTheSandboxVariable) {
  KeepVariable keep(qjv_testing::kSandboxVariable);
  ASSERT_TRUE(qjv_testing::InsideSandbox()) << "this test runs in testing/sandbox";
  for (const char* value : {"", "0", "yes"}) {
    ::setenv(qjv_testing::kSandboxVariable, value, 1);
    EXPECT_FALSE(qjv_testing::InsideSandbox()) << '"' << value << '"';
  }
  ::unsetenv(qjv_testing::kSandboxVariable);
  EXPECT_FALSE(qjv_testing::InsideSandbox());
}

// ---- probes, run only by the next test in a child of their own

// Works as the real fixtures do: removes the /etc files in its set-up and
// tear-down; writes what ran to the journal named by QJV_GUARD_JOURNAL. In
// its child it believes it is outside while QJV_GUARD_OUTSIDE is set.
class GuardProbe : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    std::remove("/etc/QJV.ini");
    Journal("set-up");
  }
  void TearDownInSandbox() override {
    std::remove("/etc/Operador");
    Journal("tear-down");
  }
  bool Inside() const override { return !std::getenv("QJV_GUARD_OUTSIDE") && SandboxTest::Inside(); }

  static void Journal(const std::string& what) {
    const char* path = std::getenv("QJV_GUARD_JOURNAL");
    if (path) WriteFile(path, ReadFile(path) + what + "\n");
  }
};

// A fixture built on a guarded one, as the keypad and capture tests are.
class GuardProbeDerived : public GuardProbe {
 protected:
  void SetUpInSandbox() override {
    GuardProbe::SetUpInSandbox();
    Journal("derived set-up");
  }
  void TearDownInSandbox() override {
    Journal("derived tear-down");
    GuardProbe::TearDownInSandbox();
  }
};

TEST_F(GuardProbe, DISABLED_Body) { Journal("body"); }
TEST_F(GuardProbeDerived, DISABLED_Body) { Journal("body"); }

TEST(SandboxGuard, AFixtureOutsideSkipsAndRunsNoneOfItsFileWork) {
  const struct {
    const char* filter;
    bool outside;
    const char* journal;
  } cases[] = {
      {"GuardProbe.*", true, ""},
      {"GuardProbeDerived.*", true, ""},
      {"GuardProbe.*", false, "set-up\nbody\ntear-down\n"},
      {"GuardProbeDerived.*", false, "set-up\nderived set-up\nbody\nderived tear-down\ntear-down\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + (c.outside ? " outside" : " inside"));
    TempDir dir;
    Markers marks;
    const std::string journal = dir / "journal";
    std::vector<std::string> extra = {"QJV_GUARD_JOURNAL=" + journal};
    if (c.outside) extra.push_back("QJV_GUARD_OUTSIDE=1");
    const Outcome r = RunBounded({"/proc/self/exe", std::string("--gtest_filter=") + c.filter,
                                  "--gtest_also_run_disabled_tests"},
                                 {"GTEST_FILTER"}, extra, dir.path());
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(ReadFile(journal), c.journal) << r.output;
    if (c.outside) {
      EXPECT_NE(r.output.find("[  SKIPPED ] 1 test"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(qjv_testing::kOutsideSandbox), std::string::npos) << r.output;
      marks.ExpectUntouched(c.filter);
    } else {
      // The probe does touch the files once let in: the case above means something.
      EXPECT_FALSE(Exists("/etc/QJV.ini"));
      EXPECT_FALSE(Exists("/etc/Operador"));
    }
  }
}

// The real test binaries that change /etc, /dev or /var/lock, run without the
// sandbox's variable: every test skips, no file changes, and the run passes.
TEST(SandboxGuard, GuardedBinariesRunOutsideSkipAndTouchNothing) {
  const char* list = std::getenv("QJV_GUARDED_TESTS");
  const char* build = std::getenv("QJV_BUILD_DIR");
  ASSERT_TRUE(list && build) << "QJV_GUARDED_TESTS and QJV_BUILD_DIR come from ctest";
  std::istringstream names(list);
  std::string name;
  int ran = 0;
  while (std::getline(names, name, ',')) {
    SCOPED_TRACE(name);
    const std::string binary = std::string(build) + "/tests/" + name + "/" + name;  // each entry's own folder
    ASSERT_TRUE(Exists(binary)) << binary;
    TempDir dir;
    Markers marks;
    const Outcome r = RunBounded({binary}, {qjv_testing::kSandboxVariable, "GTEST_FILTER"}, {}, dir.path());
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(qjv_testing::kOutsideSandbox), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[       OK ]"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[  FAILED  ]"), std::string::npos) << r.output;
    marks.ExpectUntouched(name);
    ++ran;
  }
  EXPECT_GT(ran, 0);
}

}  // namespace
