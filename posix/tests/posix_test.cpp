/*
 * Exercises the qjv::posix helpers against the real kernel: descriptor ownership in UniqueFd,
 * whole reads and writes across pipes and files, errno reporting, retrying calls cut short by
 * signals, file-kind tests, strict 32-bit decimal parsing and the error category's messages.
 * Pipes, fork and a reader thread drive the partial-transfer and EINTR paths, and /proc is read to
 * know when a thread is blocked. The only shared state is signalsTaken, which the signal handler
 * bumps and the retry test polls.
 */
#include "posix/posix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/test_files.h"
#include "testing/wait_until.h"

namespace {

using qjv::posix::ParseInt32;
using qjv::posix::ParseInt32Clamped;
using qjv::posix::Sign;
using qjv::posix::UniqueFd;

// F_GETFD fails on a descriptor number that is not open, so this tells whether a close has
// happened.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceAndHandsOverOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd a(fds[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), fds[0]);
    UniqueFd c;
    // After two moves c is the sole owner, so the descriptor must still be open here and close
    // only when c leaves the scope.
    c = std::move(b);
    EXPECT_TRUE(IsOpen(fds[0]));
  }
  EXPECT_FALSE(IsOpen(fds[0]));

  UniqueFd w(fds[1]);
  // release hands the number back without closing it; reset then takes ownership again.
  const int raw = w.release();
  EXPECT_FALSE(w.valid());
  EXPECT_TRUE(IsOpen(raw));
  w.reset(raw);
  EXPECT_EQ(w.close(), 0);
  EXPECT_FALSE(IsOpen(raw));
  // With nothing held, close does nothing and reports success.
  EXPECT_EQ(w.close(), 0);  // nothing left to close
}

TEST(WholeReadsAndWrites, CrossPipeBufferBoundaries) {
  // More than a pipe holds, so the writes are partial and the reads many.
  std::string data(300000, '\0');
  // i * 7 cut to a byte gives varied values, zeros included, so a dropped or reordered chunk
  // changes the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd in(fds[0]), out(fds[1]);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    in.reset();
    ::_exit(qjv::posix::WriteAll(out.get(), data) == 0 ? 0 : 1);
  }
  // The parent drops its write end so the read sees end of file once the child exits; otherwise
  // ReadAll would block forever.
  out.reset();
  // ReadAll appends, and the prefix checks that what was already there is kept.
  std::string got = "prefix:";
  EXPECT_EQ(qjv::posix::ReadAll(in.get(), got), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A zero status means the child exited with 0, that is WriteAll succeeded.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, "prefix:" + data);
}

TEST(WholeReadsAndWrites, FilesOfEverySizeAndWritesInTwoParts) {
  qjv_testing::TempDir dir;
  // Empty, one byte, and sizes on each side of 65536, up to one large file.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{1000000}}) {
    SCOPED_TRACE(size);
    // head takes a third and tail the rest: for 65537, head is 21845 bytes and tail 43692; for 1,
    // head is empty.
    std::string head(size / 3, 'h'), tail(size - size / 3, 't');
    UniqueFd out(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(out.valid());
    ASSERT_EQ(qjv::posix::WriteAll(out.get(), head, tail), 0);
    ASSERT_EQ(out.close(), 0);
    std::string got = "kept";
    EXPECT_EQ(qjv::posix::ReadFile(dir / "f", got), 0);
    EXPECT_EQ(got.size(), 4 + size);
    EXPECT_EQ(got, "kept" + head + tail);
  }
}

TEST(WholeReadsAndWrites, ReportTheErrno) {
  qjv_testing::TempDir dir;
  std::string out;
  EXPECT_EQ(qjv::posix::ReadFile(dir / "missing", out), ENOENT);
  EXPECT_EQ(qjv::posix::ReadFile(dir.path(), out), EISDIR);
  ASSERT_EQ(::symlink("missing", (dir / "link").c_str()), 0);
  // The extra flag goes to open, and O_NOFOLLOW on a symlink makes it fail with ELOOP.
  EXPECT_EQ(qjv::posix::ReadFile(dir / "link", out, O_NOFOLLOW), ELOOP);
  // Each failure leaves the output untouched.
  EXPECT_EQ(out, "");

  qjv_testing::WriteFile(dir / "file", "two\nlines\n");
  EXPECT_EQ(qjv::posix::ReadFile(dir / "file", out), 0);
  EXPECT_EQ(out, "two\nlines\n");

  UniqueFd readOnly(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(qjv::posix::WriteAll(readOnly.get(), "x"), EBADF);
  EXPECT_EQ(qjv::posix::WriteAll(readOnly.get(), ""), 0);  // nothing to write, nothing tried
}

std::atomic<int> signalsTaken{0};
// Atomic because the handler runs on the reader thread while the main thread polls the count.
void CountSignal(int) { signalsTaken.fetch_add(1); }

// Whether the thread `tid` of this process is asleep (blocked in a call).
bool Asleep(pid_t tid) {
  // The command name in parentheses may itself hold ") ", so the state letter is found after the
  // last one: in "12 (x) S 1", it is 'S', a sleep that signals can end.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t end = text.rfind(") ");
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// A read blocked on an empty pipe is interrupted by signals (a handler
// without SA_RESTART) and goes on waiting until the data comes.
TEST(RetryInterrupted, ReadsOnAcrossSignals) {
  struct sigaction action {}, saved{};
  // The zeroed action has no SA_RESTART, so the blocked read returns EINTR and the retry must call
  // it again.
  action.sa_handler = CountSignal;  // no SA_RESTART: the read fails with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd in(fds[0]), out(fds[1]);

  std::atomic<pid_t> readerTid{0};
  std::atomic<bool> done{false};
  ssize_t got = 0;
  char byte = 0;
  std::thread reader([&] {
    readerTid = ::gettid();
    got = qjv::posix::RetryInterrupted([&] { return ::read(in.get(), &byte, 1); });
    done = true;
  });
  // Each round waits until the reader is blocked, signals it, then waits for the handler, so every
  // signal hits a read in progress.
  for (int round = 1; round <= 3 && !done; ++round) {
    ASSERT_TRUE(qjv_testing::WaitUntil([&] { return done || (readerTid != 0 && Asleep(readerTid)); }));
    if (done) break;
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    EXPECT_TRUE(qjv_testing::WaitUntil([&] { return signalsTaken >= round; }));
  }
  // Finishing before any data was written would mean an interrupted read was returned instead of
  // retried.
  EXPECT_FALSE(done) << "the read ended before its data came: " << got;
  ASSERT_EQ(::write(out.get(), "x", 1), 1);
  reader.join();
  ::sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(byte, 'x');
  EXPECT_GE(signalsTaken, 1);

  // Any other failure comes back at once, errno kept.
  errno = 0;
  // EBADF is not EINTR, so the call is made once and its errno left as set.
  EXPECT_EQ(qjv::posix::RetryInterrupted([] { return ::read(-1, nullptr, 0); }), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(FileTests, TellKindsApart) {
  qjv_testing::TempDir dir;
  qjv_testing::WriteFile(dir / "plain", "x", 0644);
  qjv_testing::WriteFile(dir / "tool", "#!/bin/sh\n", 0755);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("plain", (dir / "to_plain").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);

  struct Case {
    const char* name;
    bool exists, entry, regular, directory, executable;
  } cases[] = {
      {"plain", true, true, true, false, false},      {"tool", true, true, true, false, true},
      {"folder", true, true, false, true, false},     {"to_plain", true, true, true, false, false},
      {"dangling", false, true, false, false, false}, {"missing", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    SCOPED_TRACE(c.name);
    // The cases show Exists follows links, so a dangling link is false, while EntryExists looks at
    // the entry itself.
    EXPECT_EQ(qjv::posix::Exists(path), c.exists);
    EXPECT_EQ(qjv::posix::EntryExists(path), c.entry);
    EXPECT_EQ(qjv::posix::IsRegularFile(path), c.regular);
    EXPECT_EQ(qjv::posix::IsDirectory(path), c.directory);
    EXPECT_EQ(qjv::posix::IsExecutableFile(path), c.executable);
  }
}

TEST(Numbers, WholeDecimalTextOnly) {
  struct Case {
    const char* text;
    // std::nullopt means the text is rejected.
    std::optional<int32_t> signedValue, unsignedValue, clamped;
  } cases[] = {
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"007", 7, 7, 7},
      {"+5", 5, std::nullopt, 5},
      {"-3", -3, std::nullopt, -3},
      {"2147483647", INT32_MAX, INT32_MAX, INT32_MAX},
      {"2147483648", std::nullopt, std::nullopt, INT32_MAX},
      {"-2147483648", INT32_MIN, std::nullopt, INT32_MIN},
      {"-2147483649", std::nullopt, std::nullopt, INT32_MIN},
      {"99999999999999999999999", std::nullopt, std::nullopt, INT32_MAX},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt32(c.text), c.signedValue);
    // Sign::None refuses any sign, even "+5"; the default takes either.
    EXPECT_EQ(ParseInt32(c.text, Sign::None), c.unsignedValue);
    // Clamping turns only out-of-range numbers into the nearest limit; malformed text is still
    // rejected.
    EXPECT_EQ(ParseInt32Clamped(c.text), c.clamped);
  }
}

}  // namespace

namespace qjv::posix {
namespace {

// Errors thrown with the Portuguese category still compare with std::errc.
TEST(Errors, PortugueseTextsKeepTheirMeaning) {
  struct Case {
    int err;
    std::errc same;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, std::errc::no_such_file_or_directory, "arquivo ou pasta inexistente"},
      {EACCES, std::errc::permission_denied, "permissão negada"},
      {ENOSPC, std::errc::no_space_on_device, "não há espaço no dispositivo"},
  };
  for (const auto& c : cases) {
    const std::system_error e(c.err, ErrorCategory(), "Não foi possível gravar o arquivo \"x\"");
    // The category compares equal to the generic std::errc conditions though its texts are
    // Portuguese.
    EXPECT_EQ(e.code(), c.same);
    EXPECT_EQ(std::string(e.what()), std::string("Não foi possível gravar o arquivo \"x\": ") + c.text);
  }
}

}  // namespace
}  // namespace qjv::posix
