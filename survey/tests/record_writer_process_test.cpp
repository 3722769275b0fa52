// Writers in separate processes, as the two programs are.
#include <fcntl.h>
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
  EXPECT_FALSE(qjv_testing::Exists(f.lockPath));
}

// A writer of another machine sharing the data folder: it knows only the lock
// file (no FolderLock, an flock of this machine's). Each round it waits while
// QJV_DBLock exists, creates it with O_CREAT | O_EXCL, reads the data file,
// writes it back with its own new line first (a copy renamed over it) and
// deletes the lock; then it lets the lock be free for a moment. It stops once
// `stop` exists and writes how many records it stored into `report`.
pid_t StartForeignWriter(const WriterFixture& f, const std::string& stop, int report) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const std::string copy = f.dir / "QJV_DB.outra-maquina";
  int stored = 0;
  while (::access(stop.c_str(), F_OK) != 0 && stored < 100000) {
    int fd;
    while ((fd = ::open(f.lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) < 0) {
      if (errno != EEXIST) ::_exit(2);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::close(fd);
    const SurveyRecord record{"01/01/2026", "10:00", "outra " + std::to_string(stored), kSatisfeito, "1"};
    try {
      const std::string old = ReadFile(f.data);
      // A slow link: the file stays read and not yet written for a while.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      WriteFile(copy, RecordLine(f.key, record) + "\n" + old);
    } catch (...) {
      ::_exit(3);
    }
    if (::rename(copy.c_str(), f.data.c_str()) != 0 || ::unlink(f.lockPath.c_str()) != 0) ::_exit(4);
    ++stored;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (::write(report, &stored, sizeof stored) != sizeof stored) ::_exit(5);
  ::_exit(0);
}

TEST(RecordWriterProcesses, AWriterThatKnowsOnlyTheLockFileLosesNoRecord) {
  WriterFixture f;
  const std::string stop = f.dir / "stop";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t foreign = StartForeignWriter(f, stop, report[1]);
  ASSERT_GT(foreign, 0);
  ::close(report[1]);
  constexpr int kOwn = 100;
  int own = 0;
  for (int i = 0; i < kOwn; ++i) own += GravaAvaliacao(3, "caixa 1", kSatisfeito, f.setup) == StoreResult::Stored;
  WriteFile(stop, "");
  EXPECT_EQ(WaitExit(foreign), 0);
  int theirs = -1;
  EXPECT_EQ(::read(report[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  ::close(report[0]);
  EXPECT_EQ(own, kOwn);
  EXPECT_GT(theirs, 0);

  std::vector<bool> seen(static_cast<std::size_t>(std::max(theirs, 0)), false);
  int mine = 0, other = 0;
  for (const std::string& line : ReadDataLines(f.data)) {
    const SurveyRecord r = ReadRecordLine(f.key, line);
    if (IsWholeRecord(line, "caixa 1")) {
      ++mine;
    } else if (r.OPERA.rfind("outra ", 0) == 0) {
      const int n = std::stoi(r.OPERA.substr(6));
      ASSERT_TRUE(n >= 0 && n < theirs && !seen[n]) << r.OPERA;
      seen[n] = true;
      ++other;
    } else {
      ADD_FAILURE() << "not a record of either writer: " << line;
    }
  }
  EXPECT_EQ(mine, kOwn) << "records of this writer lost";
  EXPECT_EQ(other, theirs) << "records of the other machine's writer lost";
  EXPECT_FALSE(qjv_testing::Exists(f.lockPath));
}

TEST(RecordWriterProcesses, TheLockOfAKilledWriterDoesNotHoldTheNextStore) {
  WriterFixture f;
  RecordWriterSetup slow = f.setup;
  slow.pauseAfterLock = std::chrono::seconds(30);
  const pid_t killed = StartWriter(slow, "caixa 1", 1);
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(qjv_testing::WaitUntil([&] { return qjv_testing::Exists(f.lockPath); }));
  // A start-up meanwhile keeps the lock of the live writer.
  EXPECT_EQ(RemoveLockFile(f.lockPath), "");
  EXPECT_TRUE(qjv_testing::Exists(f.lockPath));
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
    RemoveLockFile(f.lockPath);  // what the next start of either program does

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
