// The shared files in a folder of /tmp's kind, while another user swaps their
// name for a link of theirs to a file only root may read: what root reads or
// copies is always the file it checked, never the one the link leads to.
// Runs as root (the other user is "nobody").
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "survey/atomic_file.h"
#include "survey/data_file.h"
#include "survey/file_create.h"
#include "survey/ini_file.h"
#include "testing/link_flipper.h"
#include "testing/name_swapper.h"
#include "testing/shared_folder.h"
#include "testing/test_files.h"

namespace {

using qjv_testing::kNobody;
using qjv_testing::TempDir;

constexpr char kSecret[] = "segredo-do-root";

class SwappedName : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    qjv_testing::MakeFolder(dir / "private", 0700);
    qjv_testing::WriteFile(secret, std::string(kSecret) + "\n", 0600);
    qjv_testing::MakeFolder(shared, 01777);
  }

  // `name` in the shared folder: a file of nobody's, and beside it a link of
  // nobody's to the secret that the swapper exchanges with it.
  void Plant(const std::string& name, const std::string& text) {
    qjv_testing::WriteFile(shared + "/" + name, text, 0644);
    ASSERT_EQ(::chown((shared + "/" + name).c_str(), kNobody, kNobody), 0);
    qjv_testing::MakeLink(secret, shared + "/decoy", kNobody);
  }

  // Whether any file in the shared folder holds the secret.
  bool SecretCopied() const {
    DIR* folder = ::opendir(shared.c_str());
    if (folder == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string path = shared + "/" + entry->d_name;
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          qjv_testing::ReadFile(path).find(kSecret) != std::string::npos)
        found = true;
    }
    ::closedir(folder);
    return found;
  }

  // A refusal must say why: the link not followed, or the file changed.
  static bool Refusal(const std::string& message) {
    return message.find("não é seguido") != std::string::npos || message.find("trocado") != std::string::npos;
  }

  TempDir dir;
  const std::string secret = dir / "private/secret";
  std::string shared = dir / "shared";
};

TEST_F(SwappedName, AStoreNeverCopiesWhatTheSwappedLinkLeadsTo) {
  // A store holds the folder while it renames and syncs, and the swapper
  // waits on it: each round gives one store a swapper already at full pace.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    shared = dir / ("shared" + std::to_string(round));
    qjv_testing::MakeFolder(shared, 01777);
    Plant("QJV_DB", "primeira\n");
    const std::string data = shared + "/QJV_DB";
    qjv_testing::NameSwapper swapper(data, shared + "/decoy", kNobody);
    while (swapper.Swaps() < 1000) ::sched_yield();
    try {
      survey::PrependDataLine(data, "linha");
    } catch (const std::system_error& e) {
      EXPECT_TRUE(Refusal(e.what())) << e.what();
    }
    swapper.Stop();
    ASSERT_FALSE(SecretCopied());
    // With the name given back to the data file, the store goes on.
    struct stat st{};
    ASSERT_EQ(::lstat(data.c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) {
      ASSERT_EQ(::rename((shared + "/decoy").c_str(), data.c_str()), 0);
    }
    EXPECT_NO_THROW(survey::PrependDataLine(data, "depois"));
    EXPECT_EQ(qjv_testing::ReadFile(data).rfind("depois\n", 0), 0u);
  }
  EXPECT_EQ(qjv_testing::ReadFile(secret), std::string(kSecret) + "\n");
}

TEST_F(SwappedName, AReadNeverGivesWhatTheSwappedLinkLeadsTo) {
  Plant("QJV.ini", "[DATABASE]\nCaminho=/var/qjv\n");
  const std::string ini = shared + "/QJV.ini";
  qjv_testing::NameSwapper swapper(ini, shared + "/decoy", kNobody);
  int read = 0;
  for (int round = 0; round < 2000 || swapper.Swaps() == 0; ++round) {
    try {
      const std::string text = survey::ReadWholeFile(ini);
      ASSERT_EQ(text.find(kSecret), std::string::npos) << "round " << round;
      ++read;
    } catch (const std::system_error& e) {
      EXPECT_TRUE(Refusal(e.what())) << e.what();
    }
    if (round > 100000) break;
  }
  EXPECT_GT(read, 0);
}

// A data file made where none was: while another user flips the name between
// missing and a link of theirs to where a file of root's would be made, the
// file is made at the name or not at all, never through the link.
TEST_F(SwappedName, ANewDataFileIsNeverMadeThroughALink) {
  const std::string data = shared + "/QJV_DB";
  const std::string target = dir / "private/made";
  qjv_testing::LinkFlipper flipper(data, {target});
  ASSERT_TRUE(flipper.Started()) << "the other user's process did not start";
  for (int round = 0; round < 20000 && !qjv_testing::Exists(target); ++round) {
    (void)survey::CriaArquivo(data);
    // root's file at the name would stop the flipper: taken away for the next round
    struct stat st{};
    if (::lstat(data.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(data.c_str());
  }
  EXPECT_FALSE(qjv_testing::Exists(target));
}

// /etc/QJV.ini decides where the programs write: it is read under the rule a
// write of it meets, also at the end of a chain of links.
TEST_F(SwappedName, ReadsRefuseAnotherUsersLinkAsWritesDo) {
  qjv_testing::WriteFile(shared + "/theirs.ini", "[DATABASE]\nCaminho=/home/nobody\n", 0644);
  qjv_testing::MakeLink(shared + "/theirs.ini", shared + "/link.ini", kNobody);
  qjv_testing::MakeLink(shared + "/link.ini", dir / "chain.ini", 0);
  for (const std::string& path : {shared + "/link.ini", dir / "chain.ini"}) {
    SCOPED_TRACE(path);
    try {
      survey::IniFile ini(path);
      ADD_FAILURE() << "read through " << path;
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + shared + "/link.ini\""), std::string::npos) << e.what();
      EXPECT_TRUE(Refusal(e.what())) << e.what();
    }
    EXPECT_THROW(survey::ReadWholeFile(path), std::system_error);
  }
}

}  // namespace
