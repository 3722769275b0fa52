// Writers in separate processes, as the two programs are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "survey/cipher.h"
#include "survey/tests/writer_fixture.h"
#include "testing/wait_until.h"

namespace survey {
namespace {

using testing::IsWholeRecord;
using testing::WaitExit;
using qjv_testing::ReadFile;
using qjv_testing::WriteFile;
using testing::WriterFixture;

pid_t StartWriter(const RecordWriterSetup& setup, const std::string& opera, int count) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      for (int i = 0; i < count; ++i)
        if (GravaAvaliacao(static_cast<std::uint8_t>(1 + i % 4), opera, RatingText(1 + i % 4), setup) !=
            StoreResult::Stored)
          ::_exit(2);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  return pid;
}

TEST(RecordWriterProcesses, TwoWritersAtOnceLoseNothing) {
  WriterFixture f;
  const pid_t a = StartWriter(f.setup, "caixa 1", 200);
  const pid_t b = StartWriter(f.setup, "caixa 2", 200);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(WaitExit(a), 0);
  EXPECT_EQ(WaitExit(b), 0);

  int first = 0, second = 0;
  const auto lines = ReadDataLines(f.data);
  EXPECT_EQ(lines.size(), 400u);
  for (const auto& line : lines) {
    const bool one = IsWholeRecord(line, "caixa 1");
    const bool two = IsWholeRecord(line, "caixa 2");
    EXPECT_TRUE(one || two) << line;
    first += one;
    second += two;
  }
  EXPECT_EQ(first, 200);
  EXPECT_EQ(second, 200);
  EXPECT_FALSE(qjv_testing::Exists(f.setup.lockPath));
}

TEST(RecordWriterProcesses, TheLockOfAKilledWriterDoesNotHoldTheNextStore) {
  WriterFixture f;
  RecordWriterSetup slow = f.setup;
  slow.pauseAfterLock = std::chrono::seconds(30);
  const pid_t killed = StartWriter(slow, "caixa 1", 1);
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(qjv_testing::WaitUntil([&] { return qjv_testing::Exists(f.setup.lockPath); }));
  // A start-up meanwhile keeps the lock of the live writer.
  EXPECT_EQ(RemoveLockFile(f.setup.lockPath), "");
  EXPECT_TRUE(qjv_testing::Exists(f.setup.lockPath));
  ::kill(killed, SIGKILL);
  WaitExit(killed);

  // No start-up in between: the next writer finds the writer gone and goes on.
  const pid_t next = StartWriter(f.setup, "caixa 2", 1);
  int status = 0;
  const bool ended = qjv_testing::WaitUntil([&] { return ::waitpid(next, &status, WNOHANG) == next; });
  if (!ended) {
    ::kill(next, SIGKILL);
    WaitExit(next);
  }
  ASSERT_TRUE(ended) << "the next store waits for a writer that is gone";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto lines = ReadDataLines(f.data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsWholeRecord(lines[0], "caixa 2"));
}

TEST(RecordWriterProcesses, KilledWriterLeavesOnlyWholeRecords) {
  WriterFixture f;
  // A file of some size, so that a kill often lands inside a rewrite.
  std::string start;
  const SurveyRecord old{"01/01/2026", "10:00", "antigo", kSatisfeito, "1"};
  for (int i = 0; i < 20000; ++i) start += RecordLine(f.key, old) + "\n";
  WriteFile(f.data, start);

  std::mt19937 rng(std::random_device{}());
  std::string before = start;
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = StartWriter(f.setup, "antigo", 50);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
    ::kill(pid, SIGKILL);
    WaitExit(pid);
    RemoveLockFile(f.setup.lockPath);  // what the next start of either program does

    const std::string after = ReadFile(f.data);
    ASSERT_FALSE(after.empty());
    ASSERT_EQ(after.back(), '\n');
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.compare(after.size() - before.size(), before.size(), before), 0) << "old lines changed";
    std::size_t count = 0;
    for (const auto& line : SplitLines(after)) {
      ++count;
      ASSERT_TRUE(IsWholeRecord(line, "antigo")) << "round " << round << ": " << line;
    }
    EXPECT_LE(count, 20000u + 50u * (round + 1));
    before = after;
  }
  // The copies the killed writers left go with the next store.
  ASSERT_EQ(GravaAvaliacao(4, "antigo", kMuitoSatisfeito, f.setup), StoreResult::Stored);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"QJV.ini", "QJV_DB"}));
}

}  // namespace
}  // namespace survey
