#include "survey/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/test_files.h"

namespace survey {
namespace {

using qjv_testing::Exists;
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

// A process id that no process holds: a child that has ended and been reaped.
pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(LockFile, HoldsItsWritersProcessId) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  LockFileGuard guard(lock);
  ASSERT_TRUE(guard.held());
  EXPECT_EQ(ReadFile(lock), std::to_string(::getpid()) + "\n");
}

TEST(LockFile, StartUpRemovesOnlyALockNoLiveProcessHolds) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  struct Case {
    const char* what;
    std::string content;  // written to the lock file
    bool kept;
  };
  const Case cases[] = {
      {"another live process", "1\n", true},  // init always exists
      {"live, without LF", "1", true},
      {"a process that is gone", std::to_string(GonePid()) + "\n", false},
      {"this process (a start-up holds no lock yet)", std::to_string(::getpid()) + "\n", false},
      {"empty, as an older writer left it", "", false},
      {"not a process id", "abc\n", false},
      {"id with trailing junk", "1 x\n", false},
      {"id out of range", "99999999999\n", false},
  };
  for (const auto& c : cases) {
    WriteFile(lock, c.content);
    EXPECT_EQ(RemoveLockFile(lock), "") << c.what;
    EXPECT_EQ(Exists(lock), c.kept) << c.what;
  }
  ::unlink(lock.c_str());
  EXPECT_EQ(RemoveLockFile(lock), "");
  EXPECT_FALSE(Exists(lock));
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

TEST(LockFile, AWaitingWriterRemovesTheLockOfAGoneProcess) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  WriteFile(lock, std::to_string(GonePid()) + "\n");
  int reports = 0;
  EXPECT_TRUE(AcquireLockFile(lock, {}, [&](const std::string&) { ++reports; }));
  EXPECT_EQ(ReadFile(lock), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(reports, 0);
}

TEST(LockFile, ALockThatCannotBeRemovedIsReportedOnceAndWaitedFor) {
  TempDir dir;
  const std::string lock = dir / "QJV_DBLock";
  ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);  // a folder of that name
  std::atomic<int> reports{0};
  std::string message;
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    LockFileGuard guard(lock, {}, [&](const std::string& m) {
      message = m;
      ++reports;
    });
    got = guard.held();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(got);
  EXPECT_EQ(reports, 1);
  ASSERT_EQ(::rmdir(lock.c_str()), 0);
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(reports, 1);
  EXPECT_NE(message.find("\"" + lock + "\""), std::string::npos) << message;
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
