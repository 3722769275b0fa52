// A name looked up under the protected-links rule and then used only through
// the descriptors the check opened: what the check opens, what a name changed
// since answers, the replace that keeps owner and mode and leaves no copy, and
// another user swapping the name for a link while root reads and replaces it.
// The test runs as root: files and links are given other owners.
#include "posix/checked_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "posix/posix.h"
#include "testing/name_swapper.h"
#include "testing/shared_folder.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;
using qjv::posix::CheckedFile;
using qjv::posix::OpenChecked;
using qjv::posix::ReadChecked;
using qjv::posix::ReopenChecked;
using qjv::posix::Replacement;
using qjv::posix::StillChecked;
using qjv::posix::UniqueFd;
using qjv_testing::kNobody;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;

constexpr uid_t kFolderOwner = 1234;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat Lstat(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The temporary copies in a folder.
int Temporaries(const std::string& folder) {
  int n = 0;
  for (const std::string& name : Entries(folder)) n += name.find(".tmp") != std::string::npos;
  return n;
}

int Write(const Replacement& r, const std::string& text) { return qjv::posix::WriteAll(r.fd(), text); }

class CheckedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "files and links of other users need root";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    WriteFile(dir / "secret", "segredo\n", 0600);
    qjv_testing::MakeFolder(dir / "shared", 01777, 0);  // /tmp's kind
    qjv_testing::MakeFolder(dir / "owned", 01777, kFolderOwner);
    NobodysFile("shared/data", "dados\n", 0644);
  }

  void NobodysFile(const std::string& name, const std::string& text, mode_t mode) {
    WriteFile(dir / name, text, mode);
    ASSERT_EQ(::chown((dir / name).c_str(), kNobody, kNobody), 0);
  }

  // The secret as SetUp left it: root's, 0600, its text.
  void ExpectSecretUntouched() {
    const struct stat st = Lstat(dir / "secret");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(dir / "secret"), "segredo\n");
  }

  TempDir dir;
};

TEST_F(CheckedFileTest, OpensWhatTheRuleAllowsWithoutBlocking) {
  qjv_testing::MakeLink(dir / "secret", dir / "shared/root", 0);
  qjv_testing::MakeLink(dir / "secret", dir / "owned/owner", kFolderOwner);
  qjv_testing::MakeLink(dir / "secret", dir / "shared/nobody", kNobody);
  ASSERT_EQ(::mkfifo((dir / "shared/fifo").c_str(), 0666), 0);
  qjv_testing::MakeFolder(dir / "shared/folder", 0755);
  struct Case {
    const char* what;
    const char* path;      // under the test's folder
    int error;
    const char* resolved;  // under the test's folder
    mode_t type;           // of the file held; 0: none
    int readError;
    const char* text;
    const char* refused;   // with EACCES
  };
  const Case cases[] = {
      {"a plain file", "shared/data", 0, "shared/data", S_IFREG, 0, "dados\n", ""},
      {"a missing name: where a new file goes", "shared/new", 0, "shared/new", 0, ENOENT, "", ""},
      {"root's own link", "shared/root", 0, "secret", S_IFREG, 0, "segredo\n", ""},
      {"the folder owner's link", "owned/owner", 0, "secret", S_IFREG, 0, "segredo\n", ""},
      {"another user's link in a sticky folder writable by all", "shared/nobody", EACCES, "", 0, ENOENT, "", "shared/nobody"},
      {"a FIFO without a writer", "shared/fifo", 0, "shared/fifo", S_IFIFO, EINVAL, "", ""},
      {"a folder", "shared/folder", 0, "shared/folder", S_IFDIR, EINVAL, "", ""},
      {"a missing folder", "nofolder/x", ENOENT, "", 0, ENOENT, "", ""},
  };
  auto run = std::async(std::launch::async, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      CheckedFile f;
      std::string refused = "unchanged";
      EXPECT_EQ(OpenChecked(dir / c.path, f, refused), c.error);
      EXPECT_EQ(refused, *c.refused ? dir / c.refused : std::string());
      EXPECT_EQ(f.path, dir / c.path);
      if (c.error != 0) continue;
      EXPECT_EQ(f.resolved, dir / c.resolved);
      EXPECT_EQ(f.name, fs::path(f.resolved).filename());
      EXPECT_TRUE(f.folder.valid());
      EXPECT_EQ(f.exists(), c.type != 0);
      if (f.exists()) {
        EXPECT_EQ(f.st.st_mode & S_IFMT, c.type);
      }
      std::string text;
      EXPECT_EQ(ReadChecked(f, text), c.readError);
      EXPECT_EQ(text, c.text);
    }
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the check waits for a writer of the FIFO";
    UniqueFd writer(::open((dir / "shared/fifo").c_str(), O_WRONLY | O_CLOEXEC));
  }
  run.get();
  ExpectSecretUntouched();
}

// What stands at the name after the check decides: the file checked is used,
// anything else is refused, and a link is named. A truncating reopen never
// truncates a file put there since.
TEST_F(CheckedFileTest, ANameChangedSinceTheCheckIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> change;
    int still;        // StillChecked, and Commit
    int reopen;       // ReopenChecked's errno
    const char* at;   // the name's text afterwards; nullptr: a link stands there
  };
  const std::string data = dir / "shared/data";
  const Case cases[] = {
      {"nothing", [] {}, 0, 0, "novo\n"},
      {"another file renamed over it",
       [&] {
         NobodysFile("shared/other", "outro\n", 0644);
         ASSERT_EQ(::rename((dir / "shared/other").c_str(), data.c_str()), 0);
       },
       ESTALE, ESTALE, "outro\n"},
      {"another user's link renamed over it",
       [&] {
         qjv_testing::MakeLink(dir / "secret", dir / "shared/link", kNobody);
         ASSERT_EQ(::rename((dir / "shared/link").c_str(), data.c_str()), 0);
       },
       EACCES, EACCES, nullptr},
      {"removed", [&] { ASSERT_EQ(::unlink(data.c_str()), 0); }, ESTALE, ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(data.c_str());
    NobodysFile("shared/data", "dados\n", 0644);
    CheckedFile f;
    std::string refused;
    ASSERT_EQ(OpenChecked(data, f, refused), 0);
    c.change();
    EXPECT_EQ(StillChecked(f, refused), c.still);
    EXPECT_EQ(refused, c.still == EACCES ? data : std::string());
    errno = 0;
    UniqueFd reopened(ReopenChecked(f, O_WRONLY | O_TRUNC));
    EXPECT_EQ(reopened.valid() ? 0 : errno, c.reopen);
    reopened.reset();
    Replacement r;
    ASSERT_EQ(r.Begin(f), 0);
    ASSERT_EQ(Write(r, "novo\n"), 0);
    EXPECT_EQ(r.Commit(refused), c.still);
    if (c.at != nullptr) {
      EXPECT_EQ(ReadFile(data), c.at);
    } else {
      EXPECT_TRUE(S_ISLNK(Lstat(data).st_mode));
    }
    EXPECT_EQ(Temporaries(dir / "shared"), 0);
    ::unlink((dir / "shared/link").c_str());
  }
  ExpectSecretUntouched();
}

TEST_F(CheckedFileTest, ReplacementKeepsTheOwnerAndTheMode) {
  struct Case {
    const char* what;
    bool exists;
    uid_t owner;
    mode_t mode;  // of the file replaced, or asked for a new one
    mode_t expected;
  };
  const Case cases[] = {
      {"another user's file", true, kNobody, 0640, 0640},
      {"root's private file", true, 0, 0600, 0600},
      {"set-group-id kept after the owner is set", true, kFolderOwner, 02755, 02755},
      {"a new file: the mode asked less the umask", false, 0, 0666, 0644},
  };
  const mode_t umaskBefore = ::umask(022);
  const std::string data = dir / "shared/data";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(data.c_str());
    if (c.exists) {
      WriteFile(data, "antes\n");
      ASSERT_EQ(::chown(data.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    }
    CheckedFile f;
    std::string refused;
    ASSERT_EQ(OpenChecked(data, f, refused), 0);
    Replacement r;
    ASSERT_EQ(r.Begin(f, c.mode), 0);
    ASSERT_EQ(Write(r, "depois\n"), 0);
    ASSERT_EQ(r.Commit(refused), 0);
    const struct stat st = Lstat(data);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    if (c.exists) {
      EXPECT_NE(st.st_ino, f.st.st_ino);
    }
    EXPECT_EQ(ReadFile(data), "depois\n");
    EXPECT_EQ(Entries(dir / "shared"), std::vector<std::string>{"data"});
  }
  ::umask(umaskBefore);
}

TEST_F(CheckedFileTest, AReplacementNotCommittedLeavesNoTemporaryFile) {
  const std::string data = dir / "shared/data";
  struct Case {
    const char* what;
    bool beginTwice;
    std::function<void(Replacement&)> end;
  };
  const Case cases[] = {
      {"abandoned", false, [](Replacement& r) { r.Abandon(); }},
      {"begun again, then dropped", true, [](Replacement&) {}},
      {"dropped", false, [](Replacement&) {}},
      {"its commit refused: another file took the name", false,
       [&](Replacement& r) {
         NobodysFile("shared/other", "outro\n", 0644);
         ASSERT_EQ(::rename((dir / "shared/other").c_str(), data.c_str()), 0);
         std::string refused;
         EXPECT_EQ(r.Commit(refused), ESTALE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(data.c_str());
    NobodysFile("shared/data", "dados\n", 0644);
    CheckedFile f;
    std::string refused;
    ASSERT_EQ(OpenChecked(data, f, refused), 0);
    {
      Replacement r;
      ASSERT_EQ(r.Begin(f), 0);
      if (c.beginTwice) {
        ASSERT_EQ(r.Begin(f), 0);
      }
      ASSERT_EQ(Write(r, "novo\n"), 0);
      EXPECT_EQ(Entries(dir / "shared").size(), 2u);
      c.end(r);
    }
    EXPECT_EQ(Entries(dir / "shared"), std::vector<std::string>{"data"});
    EXPECT_NE(ReadFile(data), "novo\n");
  }
}

// A writer that died mid-replace leaves its copy, named after its pid; the
// next replace removes it, but not the copy of a writer still at work.
TEST_F(CheckedFileTest, TheNextReplaceRemovesOnlyTheCopiesOfDeadWriters) {
  const std::string data = dir / "shared/data";
  // Begins a replace, writes, reports on `ready`, waits for `go` to close,
  // and ends without removing its copy.
  const auto writer = [&](int ready, int go) {
    CheckedFile f;
    std::string refused;
    Replacement* r = new Replacement;  // never destroyed: the copy stays
    const bool begun = OpenChecked(data, f, refused) == 0 && r->Begin(f) == 0 && Write(*r, "meio\n") == 0;
    char byte = begun ? 'y' : 'n';
    if (::write(ready, &byte, 1) != 1) ::_exit(1);
    if (go >= 0) (void)::read(go, &byte, 1);
    ::_exit(0);
  };
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t dead = ::fork();
  if (dead == 0) writer(ready[1], -1);
  const pid_t live = ::fork();
  if (live == 0) {
    ::close(go[1]);
    writer(ready[1], go[0]);
  }
  ::close(go[0]);
  ::close(ready[1]);
  char answers[2] = {};
  ASSERT_EQ(::read(ready[0], &answers[0], 1), 1);
  ASSERT_EQ(::read(ready[0], &answers[1], 1), 1);
  EXPECT_EQ(std::string(answers, 2), "yy");
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const auto copyOf = [&](pid_t pid) {
    for (const std::string& name : Entries(dir / "shared"))
      if (qjv::posix::StrayCopyWriter(name, "data") == pid) return name;
    return std::string();
  };
  const std::string deadCopy = copyOf(dead), liveCopy = copyOf(live);
  EXPECT_EQ(deadCopy.rfind(".data.tmp" + std::to_string(dead) + "-", 0), 0u) << deadCopy;
  EXPECT_NE(liveCopy, "");
  // Another name's copy, and names only like a copy, are not touched.
  const std::string others[] = {".other.tmp" + std::to_string(dead) + "-0-0",
                                ".data.tmp" + std::to_string(dead) + "-0-x", ".data.tmp" + std::to_string(dead)};
  for (const std::string& name : others) WriteFile(dir / ("shared/" + name), "");

  CheckedFile f;
  std::string refused;
  ASSERT_EQ(OpenChecked(data, f, refused), 0);
  Replacement r;
  ASSERT_EQ(r.Begin(f), 0);
  ASSERT_EQ(Write(r, "novo\n"), 0);
  ASSERT_EQ(r.Commit(refused), 0);
  std::vector<std::string> expected = {"data", liveCopy, others[0], others[1], others[2]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(dir / "shared"), expected);
  EXPECT_EQ(ReadFile(data), "novo\n");

  ::close(go[1]);
  ::close(ready[0]);
  ASSERT_EQ(::waitpid(live, nullptr, 0), live);
}

// Root reads the data file of another user in /tmp's kind of folder and
// replaces it with what it read and one line more, over and over, while that
// user swaps the name with a link of its own to a file only root may read.
// The folder is root's, as /tmp is: a link of the folder's owner would be
// followed. Every round either goes through or is refused as changed, and
// nothing root wrote ever holds the secret.
TEST_F(CheckedFileTest, ANameSwappedForALinkNeverLeaksWhatTheLinkNames) {
  const std::string data = dir / "shared/data", link = dir / "shared/swap";
  qjv_testing::MakeLink(dir / "secret", link, kNobody);
  qjv_testing::NameSwapper swapper(data, link, kNobody);
  ASSERT_TRUE(swapper.Runs()) << "the swapper ended with " << swapper.status();

  int written = 0, refused = 0;
  for (int round = 0; round < 40000 && (written < 200 || refused < 200); ++round) {
    CheckedFile f;
    std::string refusedLink;
    int err = OpenChecked(data, f, refusedLink);
    // A link at the name, or a swap between the bare look and the open for reading.
    if (err == EACCES || err == ESTALE) {
      if (err == EACCES) {
        EXPECT_EQ(refusedLink, data);
      }
      ++refused;
      continue;
    }
    ASSERT_EQ(err, 0);
    std::string text;
    // The read opens the file again: the name may have been swapped since.
    err = ReadChecked(f, text);
    if (err == EACCES || err == ESTALE) {
      ++refused;
      continue;
    }
    ASSERT_EQ(err, 0);
    text += "linha " + std::to_string(round) + "\n";
    ASSERT_EQ(text.find("segredo"), std::string::npos) << "round " << round;
    // Checks and reads are cheap, replaces are synced: most rounds only read.
    if (round % 8 != 0) continue;
    Replacement r;
    ASSERT_EQ(r.Begin(f), 0);
    ASSERT_EQ(Write(r, text), 0);
    err = r.Commit(refusedLink);
    if (err == 0) {
      ++written;
    } else {
      ASSERT_TRUE(err == EACCES || err == ESTALE) << err;
      ++refused;
    }
  }
  EXPECT_TRUE(swapper.Stop()) << "the swapper ended with " << swapper.status();
  EXPECT_GT(swapper.Swaps(), 0);
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0);

  ExpectSecretUntouched();
  std::vector<std::string> expected = {"data", "swap"};
  EXPECT_EQ(Entries(dir / "shared"), expected);
  for (const std::string& name : expected) {
    const std::string path = dir / ("shared/" + name);
    if (!S_ISLNK(Lstat(path).st_mode)) {
      EXPECT_EQ(ReadFile(path).find("segredo"), std::string::npos) << name;
      EXPECT_EQ(Lstat(path).st_uid, kNobody) << name;
    }
  }
}

}  // namespace
