#include "survey/lock_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/test_files.h"

namespace survey {
namespace {

using qjv_testing::Exists;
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

TEST(LockFile, RemoveIgnoresMissingFile) {
  TempDir dir;
  RemoveLockFile(dir / "QJV_DBLock");
  RemoveLockFile("");
}

}  // namespace
}  // namespace survey
