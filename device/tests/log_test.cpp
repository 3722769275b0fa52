// The library log: file layout, levels, sections, the size cap and failures.
// The log is one per process: every test stops it before and after itself.
#include "device/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/posix.h"
#include "testing/log_reader.h"
#include "testing/name_swapper.h"
#include "testing/shared_folder.h"
#include "testing/test_files.h"

namespace fs = std::filesystem;
using qjv_testing::ReadFile;

namespace {

const std::string Stars34(34, '*');
const std::string Stars43(43, '*');

void Stop_Quietly() {
  try {
    Stop_Log();
  } catch (const std::system_error&) {
  }
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The text after the "date-time-" prefix, checked against the locale's formats.
std::string Message(const std::string& line) {
  const std::string stamp = qjv_testing::LogPrefix();
  const size_t prefix = stamp.size();
  EXPECT_GE(line.size(), prefix) << line;
  std::string date = stamp.substr(0, stamp.find('-'));
  EXPECT_EQ(line.substr(0, date.size()), date) << line;  // today's date (flaky only at midnight)
  EXPECT_EQ(line[prefix - 1], '-') << line;
  return line.substr(prefix);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Stop_Quietly();
    dir_ = tmp_.path();
    path_ = dir_ + "/serial_log";
  }
  void TearDown() override {
    Stop_Quietly();
  }
  qjv_testing::TempDir tmp_;
  std::string dir_, path_;
};

TEST_F(LogTest, NewFileGetsHeaderThenSectionBanner) {
  EXPECT_TRUE(Start_Log(path_, 500000, 1000, 3));
  auto l = Lines(path_);
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[0], Stars34);
  EXPECT_EQ(l[1], "*    LOG rozov_evezod.so 64      *");
  EXPECT_EQ(l[1].size(), 34u);
  EXPECT_EQ(l[2], Stars34);
  EXPECT_EQ(Message(l[3]), Stars43);
  EXPECT_EQ(Message(l[4]), "*            New Log Section 64           *");
  EXPECT_EQ(Message(l[5]), Stars43);
  EXPECT_EQ(Message(l[6]), "Debug_Level=3");
  EXPECT_EQ(ReadFile(path_).back(), '\n');
}

TEST_F(LogTest, OnlyLevelsUpToDebugLevelAreWritten) {
  Start_Log(path_, 500000, 1000, 2);
  for (int level : {0, 1, 2, 3, 9}) Write_Log(level, "level " + std::to_string(level));
  auto l = Lines(path_);
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(Message(l[7]), "level 0");
  EXPECT_EQ(Message(l[8]), "level 1");
  EXPECT_EQ(Message(l[9]), "level 2");
}

TEST_F(LogTest, SecondStartLogOnlyRaisesTheLevel) {
  struct Case {
    int32_t level;
    int32_t expect_level;
    const char* expect_new_line;  // nullptr: nothing written
  } cases[] = {{2, 5, nullptr}, {5, 5, "Debug_Level=5"}, {7, 7, "Debug_Level=7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    Stop_Quietly();
    fs::remove(path_);
    ASSERT_TRUE(Start_Log(path_, 500000, 1000, 5));
    size_t before = Lines(path_).size();
    EXPECT_FALSE(Start_Log(dir_ + "/other", 10, 1, c.level));
    auto l = Lines(path_);
    if (c.expect_new_line) {
      ASSERT_EQ(l.size(), before + 1);
      EXPECT_EQ(Message(l.back()), c.expect_new_line);
    } else {
      EXPECT_EQ(l.size(), before);
    }
    TLogState s = Log_State();
    EXPECT_EQ(s.Debug_Level, c.expect_level);
    EXPECT_EQ(s.Log_File, path_);
    EXPECT_EQ(s.Max_Size, 500000);
    EXPECT_EQ(s.Lines_To_Delete, 1000);
    EXPECT_FALSE(fs::exists(dir_ + "/other"));
  }
}

TEST_F(LogTest, DeletedFileIsRecreatedWithHeader) {
  Start_Log(path_, 500000, 1000, 1);
  fs::remove(path_);
  Write_Log(1, "after delete");
  auto l = Lines(path_);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], Stars34);
  EXPECT_EQ(l[2], Stars34);
  EXPECT_EQ(Message(l[3]), "after delete");
}

TEST_F(LogTest, InactiveLogWritesNothing) {
  Write_Log(0, "nobody listens");
  Stop_Log();
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(Log_State().Log_Active);
}

TEST_F(LogTest, StopLogEndsTheSectionAndANewStartUsesNewSettings) {
  Start_Log(path_, 500000, 1000, 1);
  Stop_Log();
  EXPECT_EQ(Message(Lines(path_).back()), "*************** Stop Loging ***************");
  Write_Log(0, "after stop");
  EXPECT_EQ(Message(Lines(path_).back()), "*************** Stop Loging ***************");

  const std::string second = dir_ + "/second";
  EXPECT_TRUE(Start_Log(second, 1234, 5, 0));
  TLogState s = Log_State();
  EXPECT_EQ(s.Log_File, second);
  EXPECT_EQ(s.Max_Size, 1234);
  EXPECT_EQ(s.Lines_To_Delete, 5);
  EXPECT_EQ(s.Debug_Level, 0);
  EXPECT_EQ(Message(Lines(second).back()), "Debug_Level=0");
}

// The next message brings the file to exactly the cap, or one byte past it.
TEST_F(LogTest, CapKeepsExactly500000AndTrimsOneByteMore) {
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    Stop_Quietly();
    fs::remove(path_);
    Start_Log(path_, 500000, 1000, 1);
    // Pad with 100-byte lines, the last one adjusted to land exactly.
    const std::string text = "the message";
    const size_t line_len = Lines(path_).back().size() - std::string("Debug_Level=1").size() + text.size() + 1;
    const size_t target = 500000 + extra - line_len;
    size_t size = fs::file_size(path_);
    {
      std::ofstream out(path_, std::ios::app | std::ios::binary);
      while (target - size > 200) {
        out << std::string(99, 'p') << '\n';
        size += 100;
      }
      out << std::string(target - size - 1, 'q') << '\n';
    }
    ASSERT_EQ(fs::file_size(path_), target);
    const std::string before = ReadFile(path_);
    Write_Log(1, text);
    const std::string after = ReadFile(path_);
    if (extra == 0) {
      EXPECT_EQ(after.size(), 500000u);
      EXPECT_EQ(after.substr(0, before.size()), before);
    } else {
      // The 3 header lines, 4 section lines and 993 pad lines are gone.
      size_t cut = 0;
      for (int i = 0; i < 1000; ++i) cut = before.find('\n', cut) + 1;
      EXPECT_EQ(after.size(), 500001 - cut);
      EXPECT_EQ(after.substr(0, 100), std::string(99, 'p') + '\n');
      EXPECT_EQ(Message(Lines(path_).back()), text);
    }
  }
}

TEST_F(LogTest, TrimOfFewerLinesThanTheDropCountLeavesAnEmptyFile) {
  Start_Log(path_, 100, 1000, 1);
  Write_Log(1, std::string(200, 'x'));
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(fs::file_size(path_), 0u);
  Write_Log(1, "next");
  ASSERT_EQ(Lines(path_).size(), 1u);
  EXPECT_EQ(Message(Lines(path_)[0]), "next");
}

// A trim replaces the file with a shorter copy: the copy keeps the file's
// owner (a log another user owns stays theirs) and mode, and no temporary
// file stays behind.
TEST_F(LogTest, TrimKeepsTheFilesOwnerAndPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  struct Case {
    uid_t owner;
    mode_t mode;
  } cases[] = {{qjv_testing::kNobody, 0640}, {0, 0600}, {1234, 0604}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    Stop_Quietly();
    fs::remove(path_);
    Start_Log(path_, 2000, 2, 1);
    ASSERT_EQ(::chown(path_.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
    for (int i = 0; i < 40; ++i) Write_Log(1, std::string(60, 'y'));
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    // Trimmed (40 messages pass the cap), so replaced; the inode tells nothing,
    // as a later trim's copy may be given the freed number of the first.
    EXPECT_LE(after.st_size, 2000);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.owner);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    for (const auto& e : fs::directory_iterator(dir_))  // no temporary left behind
      EXPECT_EQ(e.path().filename(), "serial_log");
  }
}

TEST_F(LogTest, UnwritableFileThrowsNamingItAndReleasesTheLock) {
  std::ofstream(dir_ + "/plain") << "x";
  fs::create_directory(dir_ + "/serial_log");
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {dir_ + "/plain/serial_log", ENOTDIR},
      {dir_ + "/missing/serial_log", ENOENT},
      {dir_ + "/serial_log", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Stop_Quietly();
    try {
      Start_Log(c.path, 500000, 1000, 1);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
      EXPECT_EQ(e.code().value(), c.err);
    }
    // Another thread can still take the lock: it fails the same way, not hangs.
    auto other = std::async(std::launch::async, [] {
      try {
        Write_Log(0, "x");
      } catch (const std::system_error&) {
        return true;
      }
      return false;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(other.get());
    EXPECT_THROW(Stop_Log(), std::system_error);
    EXPECT_FALSE(Log_State().Log_Active);
  }
}

// The log's section started at path, then a later message written: what
// each of the two failed with ("<errno> <text>"), or "no error".
std::vector<std::string> StartThenWrite(const std::string& path) {
  std::vector<std::string> errors;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0)
        Start_Log(path, 500000, 1000, 1);
      else
        Write_Log(1, "recusado");
      errors.push_back("no error");
    } catch (const std::system_error& e) {
      errors.push_back(std::to_string(e.code().value()) + " " + e.what());
    }
  }
  return errors;
}

// Run from /tmp, serial_log may be another user's link: it is followed only as
// the kernel's protected-links rule allows, whatever fs.protected_symlinks says.
// A refused link fails the message, naming the file and the link, and nothing
// is written anywhere.
TEST_F(LogTest, ALinkAtTheLogIsFollowedOnlyAsTheProtectedLinksRuleAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
  using qjv_testing::kNobody;
  constexpr uid_t Folder_Owner = 1234;
  const std::string target = dir_ + "/alvo";
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool target_exists, followed;
  } cases[] = {
      {"another user's link in a sticky folder writable by all", 01777, 0, kNobody, true, false},
      {"another user's link there to a missing file", 01777, 0, kNobody, false, false},
      {"another user's link in a sticky folder of a third user", 01777, Folder_Owner, kNobody, true, false},
      {"root's link there", 01777, 0, 0, true, true},
      {"root's link there to a missing file", 01777, 0, 0, false, true},
      {"the folder owner's link there", 01777, Folder_Owner, Folder_Owner, true, true},
      {"another user's link in a folder writable by all, not sticky", 0777, 0, kNobody, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stop_Quietly();
    fs::remove(target);
    if (c.target_exists) qjv_testing::WriteFile(target, "antes\n", 0640);
    const std::string folder = dir_ + "/pasta" + std::to_string(n++);
    qjv_testing::MakeFolder(folder, c.folder_mode, c.folder_owner);
    const std::string link = folder + "/serial_log";
    qjv_testing::MakeLink(target, link, c.link_owner);
    if (c.followed) {
      ASSERT_TRUE(Start_Log(link, 500000, 1000, 1));
      Write_Log(1, "seguido");
      const auto l = Lines(target);
      ASSERT_FALSE(l.empty());
      EXPECT_EQ(l.front(), c.target_exists ? "antes" : Stars34);
      EXPECT_EQ(Message(l.back()), "seguido");
    } else {
      for (const std::string& error : StartThenWrite(link)) {
        EXPECT_EQ(error.rfind(std::to_string(EACCES) + " não foi possível gravar o arquivo de log \"" + link + "\"", 0),
                  0u)
            << error;
        EXPECT_NE(error.find("o link simbólico \"" + link + "\", de outro usuário"), std::string::npos) << error;
      }
      EXPECT_EQ(qjv_testing::Exists(target), c.target_exists);
      if (c.target_exists) {
        EXPECT_EQ(ReadFile(target), "antes\n");
      }
    }
    EXPECT_TRUE(fs::is_symlink(link));
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "serial_log");
  }
}

// Run from /tmp, serial_log may be a FIFO another user made there: opening it
// to append would wait for a reader and hold the start for good. It is refused
// as not a regular file, naming it, with or without a reader at its other end.
// Should the log wait, the test opens the read end itself to let it go on.
TEST_F(LogTest, AFifoAtTheLogIsRefusedWithoutWaitingForAReader) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0);
  const auto Open_Reader = [&] {
    return qjv::posix::UniqueFd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  };
  const std::string refused =
      std::to_string(EINVAL) + " não foi possível gravar o arquivo de log \"" + path_ + "\" (não é um arquivo comum)";
  for (bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "a reader at the other end" : "no reader");
    Stop_Quietly();
    qjv::posix::UniqueFd reader = with_reader ? Open_Reader() : qjv::posix::UniqueFd();
    auto attempts = std::async(std::launch::async, [&] { return StartThenWrite(path_); });
    if (attempts.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the log waits for a reader of the FIFO";
      reader = Open_Reader();
    }
    for (const std::string& error : attempts.get()) EXPECT_EQ(error.rfind(refused, 0), 0u) << error;
    Stop_Quietly();  // while the reader, if any, is still there
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

// Trimming a log reached through a link that is followed replaces the file the
// link names, beside it; the link stays and later messages still go there.
TEST_F(LogTest, TrimThroughAFollowedLinkKeepsTheLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "links need their owner set";
  const std::string logs = dir_ + "/logs", shared = dir_ + "/tmp";
  qjv_testing::MakeFolder(logs, 0755);
  qjv_testing::MakeFolder(shared, 01777);
  const std::string target = logs + "/serial_log", link = shared + "/serial_log";
  qjv_testing::WriteFile(target, "");
  qjv_testing::MakeLink(target, link, 0);
  Start_Log(link, 2000, 2, 1);
  for (int i = 0; i < 40; ++i) Write_Log(1, std::string(60, 'y'));
  Write_Log(1, "depois");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_LE(fs::file_size(target), 2000u);
  EXPECT_EQ(Message(Lines(target).back()), "depois");
  for (const std::string& folder : {logs, shared})  // no temporary left behind
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "serial_log");
}

// Run from /tmp, another user may swap serial_log, over and over, with a link
// of theirs to a file only root may read, between the log's check of the name
// and its append or trim. Every message either reaches the log or fails as
// refused or changed, naming the log; the root-only file is never written,
// and nothing in the folder ever holds a copy of it.
TEST_F(LogTest, ALogNameSwappedForALinkNeverReachesTheFileItNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  using qjv_testing::kNobody;
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string secret = dir_ + "/secret", shared = dir_ + "/tmp";
  // More lines than a trim drops, so a copy of it would show.
  std::string secretText;
  for (int i = 0; i < 20; ++i) secretText += "segredo " + std::to_string(i) + "\n";
  qjv_testing::WriteFile(secret, secretText, 0600);
  qjv_testing::MakeFolder(shared, 01777);  // root's, as /tmp is
  const std::string log = shared + "/serial_log", swap = shared + "/swap";
  qjv_testing::WriteFile(log, "", 0644);
  ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);
  qjv_testing::MakeLink(secret, swap, kNobody);
  struct stat secretBefore {};
  ASSERT_EQ(::stat(secret.c_str(), &secretBefore), 0);

  qjv_testing::NameSwapper swapper(log, swap, kNobody);
  ASSERT_TRUE(swapper.Runs()) << "the swapper ended with " << swapper.status();
  int written = 0, failed = 0;
  const auto attempt = [&](const std::function<void()>& write) {
    try {
      write();
      ++written;
    } catch (const std::system_error& e) {
      ++failed;
      EXPECT_TRUE(e.code().value() == EACCES || e.code().value() == ESTALE) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("não foi possível ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("\"" + log + "\""), std::string::npos) << e.what();
    }
  };
  // Long messages: a trim comes every few of them, each a while after the
  // check of the name.
  attempt([&] { Start_Log(log, 40000, 3, 1); });
  ASSERT_TRUE(Log_State().Log_Active);
  // A copy of the secret in the log would be trimmed away by later messages:
  // the log is looked at after each one (not through the link, were it there).
  const auto secretCopied = [&] {
    for (const std::string& name : {log, swap}) {
      std::string text;
      if (qjv::posix::ReadFile(name, text, O_NOFOLLOW | O_NONBLOCK) == 0 && text.find("segredo") != std::string::npos)
        return true;
    }
    return false;
  };
  for (int round = 0; round < 3000 && (written < 1000 || failed < 300); ++round) {
    attempt([&] { Write_Log(1, "mensagem " + std::to_string(round) + std::string(10000, 'm')); });
    ASSERT_FALSE(secretCopied()) << "round " << round;
  }
  EXPECT_TRUE(swapper.Stop()) << "the swapper ended with " << swapper.status();
  Stop_Quietly();
  EXPECT_GT(written, 0);
  EXPECT_GT(failed, 0);

  struct stat secretAfter {};
  ASSERT_EQ(::stat(secret.c_str(), &secretAfter), 0);
  EXPECT_EQ(ReadFile(secret), secretText);
  EXPECT_EQ(secretAfter.st_ino, secretBefore.st_ino);
  EXPECT_EQ(secretAfter.st_mode & 07777, 0600u);
  EXPECT_EQ(secretAfter.st_mtim.tv_sec, secretBefore.st_mtim.tv_sec);
  EXPECT_EQ(secretAfter.st_mtim.tv_nsec, secretBefore.st_mtim.tv_nsec);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(shared)) {
    names.push_back(e.path().filename());
    if (!e.is_symlink()) {
      EXPECT_EQ(ReadFile(e.path()).find("segredo"), std::string::npos) << e.path();
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"serial_log", "swap"}));
}

TEST_F(LogTest, OpenLogUsesTheWorkingDirectory) {
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  Open_Log(1);
  Write_Log(2, "too detailed");
  Write_Log(1, "kept");
  ASSERT_EQ(::chdir(old), 0);
  auto l = Lines(path_);
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(Message(l[6]), "Debug_Level=1");
  EXPECT_EQ(Message(l[7]), "Serial V2.2 64bits");
  EXPECT_EQ(Message(l[8]), "kept");
  TLogState s = Log_State();
  EXPECT_EQ(s.Max_Size, 500000);
  EXPECT_EQ(s.Lines_To_Delete, 1000);
}

TEST(LogText, BoolAndOkTexts) {
  EXPECT_EQ(Bool_Str(true), "TRUE");
  EXPECT_EQ(Bool_Str(false), "FALSE");
  EXPECT_EQ(Ok_Str(true), "OK");
  EXPECT_EQ(Ok_Str(false), "N_OK");
}

}  // namespace
