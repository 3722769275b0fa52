#include "survey/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/gone_process.h"
#include "testing/test_files.h"

namespace survey {
namespace {

using qjv_testing::Exists;
using qjv_testing::GonePid;
using qjv_testing::ReadFile;
using qjv_testing::WriteFile;
using qjv_testing::TempDir;

TEST(LockPath, Table) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string data;
    std::string lock;
  };
  const Case cases[] = {
      {"/opt/qjv/QJV_DB", "/opt/qjv/QJV_DBLock"},
      {"/srv/dadosQJV_DB", "/srv/dadosQJV_DBLock"},  // folder typed without its final "/"
      {"/QJV_DB", "/QJV_DBLock"},
      {"/srv/other.db", "/srv/QJV_DBLock"},
      {"/srv/", "/srv/QJV_DBLock"},
      {"dados/QJV_DB", cwd + "/dados/QJV_DBLock"},
      {"QJV_DB", cwd + "/QJV_DBLock"},
      {"", cwd + "/QJV_DBLock"},
  };
  for (const auto& c : cases) EXPECT_EQ(LockPath(c.data), c.lock) << c.data;
}

TEST(LockFile, GuardCreatesAndDeletes) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  {
    LockFileGuard guard(lock);
    EXPECT_TRUE(guard.held());
    EXPECT_TRUE(Exists(lock));
  }
  EXPECT_FALSE(Exists(lock));
}

TEST(LockFile, CannotBeCreatedGoesOnWithoutLock) {
  TempDir dir;
  LockFileGuard guard(dir / "nofolder/QJV_DBLock");
  EXPECT_FALSE(guard.held());
}

TEST(LockFile, WaitsWhileItExists) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  WriteFile(lock, "");
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    LockFileGuard guard(lock);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  RemoveLockFile(lock);  // as the other program's start-up would
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(Exists(lock));
}

TEST(LockFile, OnlyOneOfManyRacersHoldsItAtATime) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  std::atomic<int> inside{0}, maxInside{0}, total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        LockFileGuard guard(lock);
        ASSERT_TRUE(guard.held());
        const int now = ++inside;
        int seen = maxInside;
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
        ++total;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxInside, 1);
  EXPECT_EQ(total, 200);
  EXPECT_FALSE(Exists(lock));
}

std::string BootId() {
  std::string id = ReadFile("/proc/sys/kernel/random/boot_id");
  if (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks after boot.
std::string StartTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int n = 3; n <= 22; ++n) rest >> field;
  return field;
}

// This machine's raw identity as the test reads it: /etc/machine-id, else the host name.
std::string ThisMachineRaw() {
  std::string id = Exists("/etc/machine-id") ? ReadFile("/etc/machine-id") : std::string();
  id = id.substr(0, id.find('\n'));
  if (!id.empty()) return id;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// The word lock lines carry for it (its keyed hash).
std::string ThisMachine() { return MachineIdFrom("/etc/machine-id"); }

const std::string kOtherMachine = "caixa-2.loja";

// A lock line as a writer now writes it; `machine` empty: as writers before
// the machine was added wrote it.
std::string LockLine(pid_t pid, const std::string& start, const std::string& boot,
                     const std::string& machine = ThisMachine()) {
  return std::to_string(pid) + " " + start + " " + boot + (machine.empty() ? "" : " " + machine) + "\n";
}

// Sets the file's modification time `secondsAgo` seconds back.
void Age(const std::string& path, int secondsAgo) {
  const timeval now{::time(nullptr) - secondsAgo, 0};
  const timeval times[2] = {now, now};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// A child process that runs until the test ends.
struct LiveChild {
  pid_t pid = ::fork();
  LiveChild() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~LiveChild() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(LockFile, HoldsItsWritersProcessIdStartTimeBootIdAndMachine) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  LockFileGuard guard(lock);
  ASSERT_TRUE(guard.held());
  EXPECT_EQ(ReadFile(lock), LockLine(::getpid(), StartTicks(::getpid()), BootId()));
  EXPECT_EQ(ReadFile(lock).find(ThisMachineRaw()), std::string::npos) << "the raw machine id is not shown";
}

TEST(LockFile, StartUpRemovesOnlyALockNoLiveWriterHolds) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  const LiveChild child;
  const std::string boot = BootId();
  const std::string records = "00aa,11bb,22,33cc,44\n55dd,66ee,,77ff,88\n";
  struct Case {
    const char* what;
    std::string content;  // written to the lock file
    int ageSeconds;       // its modification time, this far back
    bool kept;
    bool named;           // the answer names it
  };
  const Case cases[] = {
      {"a live writer", LockLine(child.pid, StartTicks(child.pid), boot), 0, true, false},
      {"a live writer, line without the machine", LockLine(child.pid, StartTicks(child.pid), boot, ""), 0, true,
       false},
      {"a live writer, older bare id", "1\n", 0, true, false},
      {"bare id without LF", "1", 0, true, false},
      {"a process that is gone", std::to_string(GonePid()) + "\n", 0, false, false},
      {"a gone writer, new format", LockLine(GonePid(), "5", boot), 0, false, false},
      {"the id now belongs to a process started later", LockLine(child.pid, "1", boot), 0, false, false},
      {"written before the last boot", LockLine(child.pid, StartTicks(child.pid), "0-other-boot"), 0, false,
       false},
      {"without the machine, gone", LockLine(GonePid(), "5", boot, ""), 0, false, false},
      // The raw identity, as the writers before the hash wrote it: still this machine.
      {"the raw identity, gone", LockLine(GonePid(), "5", boot, ThisMachineRaw()), 0, false, false},
      {"the raw identity, a live writer", LockLine(child.pid, StartTicks(child.pid), boot, ThisMachineRaw()), 0,
       true, false},
      {"without the machine, before the last boot", LockLine(child.pid, StartTicks(child.pid), "0-other-boot", ""),
       0, false, false},
      // Its process id, start time and boot id mean nothing here: it may be storing now.
      {"another machine, another boot", LockLine(GonePid(), "5", "0-other-boot", kOtherMachine), 0, true, false},
      {"another machine, this boot's id", LockLine(GonePid(), "5", boot, kOtherMachine), 0, true, false},
      {"another machine, this process's id", LockLine(::getpid(), "5", boot, kOtherMachine), 0, true, false},
      {"another machine, old file", LockLine(GonePid(), "5", "0-other-boot", kOtherMachine), 30, true, false},
      {"another machine's hashed word", LockLine(GonePid(), "5", boot, "0f4c2a1d9e8b4c7da1b2c3d4e5f60718"), 0, true,
       false},
      {"a machine word with a control byte", LockLine(GonePid(), "5", boot, "caixa\x7f"), 0, true, true},
      {"a word after the machine", LockLine(GonePid(), "5", boot, kOtherMachine + " x"), 0, true, true},
      // A tab is no blank between words: the boot word would hide the machine.
      {"a control byte in the boot word", LockLine(GonePid(), "5", "0-other-boot\t" + kOtherMachine, ""), 0, true,
       true},
      {"bare id of a process started after the lock", std::to_string(child.pid) + "\n", 30, false, false},
      {"this process (a start-up holds no lock yet)", std::to_string(::getpid()) + "\n", 0, false, false},
      {"empty, as an older writer left it", "", 0, false, false},
      {"records of a data file", records, 0, true, true},
      {"not a process id", "abc\n", 0, true, true},
      {"id with trailing junk", "1 x\n", 0, true, true},
      {"id out of range", "99999999999\n", 0, true, true},
  };
  for (const auto& c : cases) {
    WriteFile(lock, c.content);
    if (c.ageSeconds > 0) Age(lock, c.ageSeconds);
    const std::string answer = RemoveLockFile(lock);
    EXPECT_EQ(Exists(lock), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(ReadFile(lock), c.content) << c.what;
    }
    EXPECT_EQ(answer.find("\"" + lock + "\"") != std::string::npos, c.named) << c.what << ": " << answer;
  }
  ::unlink(lock.c_str());
  EXPECT_EQ(RemoveLockFile(lock), "");
  EXPECT_FALSE(Exists(lock));
}

TEST(LockFile, ADataPathThatMakesTheLockFileTheDataFileIsAClash) {
  TempDir dir;
  const std::string data = dir / "QJV_DB";
  WriteFile(data, "00aa,11bb,22,33cc,44\n");
  ASSERT_EQ(::symlink(data.c_str(), (dir / "link").c_str()), 0);
  using namespace std::string_literals;
  struct Case {
    std::string dataPath;
    std::string lockPath;
    bool clash;
  };
  const Case cases[] = {
      {data, LockPath(data), false},
      {dir / "QJV_DBLock", LockPath(dir / "QJV_DBLock"), true},  // Caminho edited by hand
      {data + "\0/QJV_DB"s, LockPath(data + "\0/QJV_DB"s), true},  // a NUL typed after the folder
      {data, dir / "link", true},                                 // the same file through a link
      {"", LockPath(""), false},
  };
  for (const auto& c : cases) {
    const std::string problem = LockClashProblem(c.dataPath, c.lockPath);
    EXPECT_EQ(!problem.empty(), c.clash) << c.dataPath;
    if (c.clash) {
      EXPECT_NE(problem.find(dir.path()), std::string::npos) << problem;
    }
  }
  EXPECT_EQ(ReadFile(data), "00aa,11bb,22,33cc,44\n");
}

TEST(LockFile, AStartUpThatCannotRemoveAStaleLockSaysWhich) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);
  const std::string problem = RemoveLockFile(lock);
  EXPECT_NE(problem.find("\"" + lock + "\""), std::string::npos) << problem;
  EXPECT_TRUE(Exists(lock));
}

TEST(LockFile, ReleaseLeavesALockThatIsNoLongerItsOwn) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  LockFileGuard guard(lock);
  ASSERT_TRUE(guard.held());
  // Another start-up removed it and another writer made it anew.
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  WriteFile(lock, "1\n");
  guard.release();
  EXPECT_EQ(ReadFile(lock), "1\n");
}

TEST(LockFile, AWaitingWriterRemovesTheLockOfAWriterThatIsGone) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  const LiveChild child;
  const std::string stale[] = {
      std::to_string(GonePid()) + "\n",
      LockLine(child.pid, "1", BootId()),                             // its id reused by a later process
      LockLine(child.pid, StartTicks(child.pid), "0-before-reboot"),  // a power cut during a store
      LockLine(child.pid, "1", BootId(), ""),                         // the same, lines without the machine
      LockLine(child.pid, StartTicks(child.pid), "0-before-reboot", ""),
  };
  for (const auto& content : stale) {
    WriteFile(lock, content);
    int reports = 0;
    LockWait wait;
    wait.onReport = [&](const std::string&) { ++reports; };
    wait.giveUp = [] { return true; };  // a lock still busy would end the wait at once
    EXPECT_EQ(AcquireLockFile(lock, wait), LockResult::Held) << content;
    EXPECT_EQ(ReadFile(lock), LockLine(::getpid(), StartTicks(::getpid()), BootId()));
    EXPECT_EQ(reports, 0);
    ::unlink(lock.c_str());
  }
}

TEST(LockFile, ALongWaitIsReportedOncePerWaitNamingTheLockAndItsProcess) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  const LiveChild child;
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string named;  // besides the lock file's path
  };
  const Case cases[] = {
      {"a live writer", [&] { WriteFile(lock, LockLine(child.pid, StartTicks(child.pid), BootId())); },
       "processo " + std::to_string(child.pid)},
      {"another machine's writer",
       [&] { WriteFile(lock, LockLine(GonePid(), "5", "0-other-boot", kOtherMachine)); },
       "de outra máquina (" + kOtherMachine + ")"},
      {"an empty file", [&] { WriteFile(lock, ""); }, "vazio"},
      {"garbage", [&] { WriteFile(lock, "abc\n"); }, "conteúdo"},
      {"a folder", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0); }, "não é um arquivo comum"},
  };
  for (const auto& c : cases) {
    c.make();
    for (const auto after : {std::chrono::milliseconds(0), std::chrono::milliseconds(600000)}) {
      // Two waits, each given up after a few tests.
      std::vector<std::string> reports;
      for (int waitNo = 0; waitNo < 2; ++waitNo) {
        int tests = 0;
        LockWait wait;
        wait.reportAfter = after;
        wait.whileWaiting = [&] { ++tests; };
        wait.giveUp = [&] { return tests >= 3; };
        wait.onReport = [&](const std::string& m) { reports.push_back(m); };
        EXPECT_EQ(AcquireLockFile(lock, wait), LockResult::GivenUp) << c.what;
      }
      if (after.count() > 0) {
        EXPECT_TRUE(reports.empty()) << c.what;
        continue;
      }
      ASSERT_EQ(reports.size(), 2u) << c.what;
      EXPECT_NE(reports[0].find("\"" + lock + "\""), std::string::npos) << reports[0];
      EXPECT_NE(reports[0].find(c.named), std::string::npos) << reports[0];
    }
    EXPECT_TRUE(Exists(lock)) << c.what;  // nothing it cannot judge is removed
    std::filesystem::remove(lock);
  }
}

TEST(LockFile, ABusyLockIsTestedAtMostTwentyTimesASecond) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  WriteFile(lock, "");
  std::vector<std::chrono::steady_clock::time_point> stamps;
  LockWait wait;
  wait.whileWaiting = [&] { stamps.push_back(std::chrono::steady_clock::now()); };
  wait.giveUp = [&] { return stamps.size() >= 5; };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(AcquireLockFile(lock, wait), LockResult::GivenUp);
  ASSERT_EQ(stamps.size(), 5u);
  // The hook comes after each test, however late a loaded machine runs it, and
  // the first test comes after the start: test i and its hook come at least i
  // pauses after the start.
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i] - start, kLockPollPause * i) << "test " << i;
  EXPECT_EQ(ReadFile(lock), "");
}

TEST(FolderLock, KeepsTwoHoldersOfOneFolderApart) {
  TempDir dir;
  const std::string data = dir / "QJV_DB";
  std::atomic<bool> got{false};
  std::thread second;
  {
    const FolderLock first(data);
    ASSERT_TRUE(first.held());
    second = std::thread([&] {
      const FolderLock other(dir / "anything");
      got = other.held();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
  }
  second.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(FolderLock(dir / "nofolder/QJV_DB").held());
}

// The raw identity is the machine-id file's line, else the host name; lock
// lines carry its keyed hash, never the raw id. The hash of the fixture's id
// is what `systemd-id128 machine-id --app-specific=c30c26273e5a486eabb732d08cb579e7`
// answers on a machine with that id.
TEST(LockFile, TheMachineIsAKeyedHashOfTheMachineIdFileElseTheHostName) {
  TempDir dir;
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string tooLong(65, 'a');
  const std::string path = dir / "machine-id";
  WriteFile(path, std::string(host) + "\n");
  const std::string hostHash = MachineIdFrom(path);
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
    std::string raw;
    std::string word;  // what lock lines carry
  };
  const Case cases[] = {
      {"a machine id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4",
       "86e785bc546d4d2caef20116c21ccf56"},
      // Not a machine id: keyed with its own bytes, as the host name is.
      {"no line end", "abc", "abc", "da99931039c545a9ab9c5954103fef6b"},
      {"no file", nullptr, host, hostHash},
      {"empty (an image not booted yet)", "", host, hostHash},
      {"blanks inside", "a b\n", host, hostHash},
      {"longer than a host name", tooLong.c_str(), host, hostHash},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    if (c.content) WriteFile(path, c.content);
    EXPECT_EQ(RawMachineIdFrom(path), c.raw) << c.what;
    EXPECT_EQ(MachineIdFrom(path), c.word) << c.what;
  }
  EXPECT_EQ(hostHash.size(), 32u);
  EXPECT_NE(hostHash, host);
  EXPECT_EQ(RawMachineId(), ThisMachineRaw());
  EXPECT_NE(MachineId(), RawMachineId());
}

TEST(LockFile, RemoveIgnoresMissingFile) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  std::string problem = "not called";
  EXPECT_NO_THROW(problem = RemoveLockFile(lock));
  EXPECT_EQ(problem, "");
  EXPECT_FALSE(Exists(lock));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  problem = "not called";
  EXPECT_NO_THROW(problem = RemoveLockFile(""));
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace survey
