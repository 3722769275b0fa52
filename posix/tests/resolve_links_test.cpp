// The lookup of a path to write: links followed as the kernel follows them,
// under the protected-links rule whatever the machine's setting. The links
// are given their owners with lchown: the test runs as root. Each case of the
// table gives what the kernel itself answers with fs.protected_symlinks=1.
#include "posix/resolve_links.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testing/shared_folder.h"
#include "testing/test_files.h"

namespace {

using qjv::posix::ResolveLinks;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;

using qjv_testing::kNobody;
constexpr uid_t kFolderOwner = 1234;

class ResolveLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    WriteFile(dir / "secret", "segredo\n", 0640);
    Folder("shared", 01777, 0);      // /tmp's kind: sticky and writable by all
    Folder("owned", 01777, kFolderOwner);
    Folder("plain", 0777, 0);        // writable by all, not sticky
    Folder("sticky", 01755, 0);      // sticky, writable by its owner only
    Folder("real", 0755, 0);
    WriteFile(dir / "real/file", "x\n");
  }

  void Folder(const std::string& name, mode_t mode, uid_t owner) { qjv_testing::MakeFolder(dir / name, mode, owner); }
  void Link(const std::string& target, const std::string& name, uid_t owner) {
    qjv_testing::MakeLink(target, dir / name, owner);
  }

  TempDir dir;
};

TEST_F(ResolveLinksTest, FollowsOnlyWhatTheProtectedLinksRuleAllows) {
  Link(dir / "secret", "shared/nobody", kNobody);
  Link(dir / "secret", "shared/root", 0);
  Link(dir / "secret", "owned/owner", kFolderOwner);
  Link(dir / "secret", "owned/nobody", kNobody);
  Link(dir / "secret", "plain/nobody", kNobody);
  Link(dir / "secret", "sticky/nobody", kNobody);
  Link(dir / "real", "shared/dir", kNobody);
  Link("nobody", "shared/chain", 0);
  Link("../shared/nobody", "real/via-chain", 0);
  Link("../shared/dir/file", "real/via-dir", 0);
  Link("../shared/dir/../shared/nobody", "real/via-dir-chain", 0);
  Link("nobody-dir", "shared/dir-chain", 0);
  Link("../real", "shared/nobody-dir", kNobody);
  Link("root", "shared/chain-ok", 0);
  Link("../real/../secret", "shared/relative", 0);
  Link("../real", "shared/rootdir", 0);
  Link("loop2", "shared/loop1", 0);
  Link("loop1", "shared/loop2", 0);
  Link("../new", "shared/dangling", 0);
  Link("../new", "shared/dangling-nobody", kNobody);
  struct Case {
    const char* what;
    const char* path;      // under the test's folder
    int error;
    const char* resolved;  // with no error: under the test's folder
    const char* refused;   // with EACCES: the link not followed
  };
  const Case cases[] = {
      {"another user's link in a sticky folder writable by all", "shared/nobody", EACCES, "", "shared/nobody"},
      {"the follower's own link there", "shared/root", 0, "secret", ""},
      {"the folder owner's link", "owned/owner", 0, "secret", ""},
      {"neither the follower's nor the folder owner's", "owned/nobody", EACCES, "", "owned/nobody"},
      {"a folder writable by all, not sticky", "plain/nobody", 0, "secret", ""},
      {"a sticky folder not writable by all", "sticky/nobody", 0, "secret", ""},
      // Only a link in the trailing position is checked, as the kernel does.
      {"another user's link as a folder on the way", "shared/dir/file", 0, "real/file", ""},
      {"a new file through it", "shared/dir/new", 0, "real/new", ""},
      {"it, followed by .", "shared/dir/.", 0, "real", ""},
      {"it as the final name, with a / after it", "shared/dir/", EACCES, "", "shared/dir"},
      {"a chain ending in another user's link", "shared/chain", EACCES, "", "shared/nobody"},
      {"the same from root's link in another folder", "real/via-chain", EACCES, "", "shared/nobody"},
      {"another user's folder link in a link's text", "real/via-dir", 0, "real/file", ""},
      {"a chain through it ending in another user's link", "real/via-dir-chain", EACCES, "", "shared/nobody"},
      {"a folder link whose chain ends in another user's link", "shared/dir-chain/file", 0, "real/file", ""},
      {"a chain of followed links", "shared/chain-ok", 0, "secret", ""},
      {"a relative target with ..", "shared/relative", 0, "secret", ""},
      {".. after a link goes to its target's parent", "shared/rootdir/../secret", 0, "secret", ""},
      {"a loop", "shared/loop1", ELOOP, "", ""},
      {"a dangling link: where the file would be made", "shared/dangling", 0, "new", ""},
      {"another user's dangling link", "shared/dangling-nobody", EACCES, "", "shared/dangling-nobody"},
      {"a new file", "shared/./fresh", 0, "shared/fresh", ""},
      {"a missing folder", "nofolder/x", ENOENT, "", ""},
      {"a file taken as a folder", "secret/x", ENOTDIR, "", ""},
      {"a new name ending in /", "shared/fresh/", EISDIR, "", ""},
  };
  for (const Case& c : cases) {
    std::string resolved = "unchanged", refused = "unchanged";
    EXPECT_EQ(ResolveLinks(dir / c.path, resolved, refused), c.error) << c.what;
    if (c.error == 0) {
      EXPECT_EQ(resolved, dir / c.resolved) << c.what;
    } else {
      EXPECT_EQ(resolved, "unchanged") << c.what;
    }
    EXPECT_EQ(refused, *c.refused ? dir / c.refused : std::string()) << c.what;
  }
  EXPECT_EQ(ReadFile(dir / "secret"), "segredo\n");
}

TEST_F(ResolveLinksTest, RelativePathsStartFromTheWorkingFolder) {
  Link("../secret", "shared/root", 0);
  const std::string before = std::filesystem::current_path();
  ASSERT_EQ(::chdir((dir / "shared").c_str()), 0);
  std::string resolved, refused;
  const int err = ResolveLinks("root", resolved, refused);
  const int errNew = ResolveLinks("../shared/novo", resolved, refused);
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(errNew, 0);
  EXPECT_EQ(resolved, dir / "shared/novo");
}

// The rule is about the follower: a user follows a link of its own in a
// sticky folder, root does not follow that user's link there.
TEST_F(ResolveLinksTest, TheFollowersOwnLinkIsFollowed) {
  Link(dir / "secret", "shared/nobody", kNobody);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    std::string resolved, refused;
    const int err = ResolveLinks(dir / "shared/nobody", resolved, refused);
    ::_exit(err == 0 && resolved == dir / "secret" ? 0 : 101);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string resolved, refused;
  EXPECT_EQ(ResolveLinks(dir / "shared/nobody", resolved, refused), EACCES);
}

}  // namespace
