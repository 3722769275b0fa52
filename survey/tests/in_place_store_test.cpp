// Stores by a user who may write the data file but not its folder: no lock
// file and no temporary copy can be made there, so the file is rewritten in
// place. Runs inside the sandbox (it mounts a small file system of its own).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "survey/tests/writer_fixture.h"

namespace survey {
namespace {

using qjv_testing::Exists;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;
using testing::WaitExit;

// Starts `body` in a child process as the unprivileged user 65534; its answer
// becomes the child's exit code. Answers the child's process id.
pid_t AsOrdinaryUser(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    try {
      ::_exit(body());
    } catch (...) {
      ::_exit(12);
    }
  }
  return pid;
}

// A root-owned data folder that others may read but not change, holding a data
// file everybody may write; the configuration beside it names the file.
class InPlaceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "acting as another user needs root";
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
  }

  void MountSmallDisk() {
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0) << std::strerror(errno);
    mounted = true;
  }

  void MakeDataFile(const std::string& contents) {
    WriteFile(data, contents, 0666);
    IniFile(config).WriteString(kSectionDatabase, kKeyCaminho, data);
    setup.configPath = config;
    setup.pauseAfterLock = setup.pauseBeforeUnlock = std::chrono::milliseconds(0);
  }

  TempDir base;
  std::string folder = base / "dados";
  std::string data = folder + "/QJV_DB";
  std::string config = base / "QJV.ini";
  RecordWriterSetup setup;
  bool mounted = false;
};

TEST_F(InPlaceStore, AFullDiskLeavesTheFileAsItWasAndSaysWhy) {
  MountSmallDisk();
  // Old lines filling exactly two pages, so one more line needs a new one.
  std::string old;
  for (int i = 0; i < 128; ++i) old += std::string(63, "0123456789abcdef"[i % 16]) + "\n";
  ASSERT_EQ(old.size(), 8192u);
  MakeDataFile(old);
  {
    // Fill the disk to the last byte.
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);
  }

  const pid_t writer = AsOrdinaryUser([&] {
    try {
      GravaAvaliacao(4, "Ana", kMuitoSatisfeito, setup);
      return 1;  // stored on a full disk?
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::no_space_on_device) return 2;
      if (std::string(e.what()).find("\"" + data + "\"") == std::string::npos) return 3;
      return 0;
    }
  });
  EXPECT_EQ(WaitExit(writer), 0);
  EXPECT_TRUE(ReadFile(data) == old) << "the file must be untouched";
  EXPECT_FALSE(Exists(LockPath(data)));

  // With room again the same user stores normally.
  std::filesystem::remove(folder + "/filler");
  const pid_t again =
      AsOrdinaryUser([&] { return GravaAvaliacao(4, "Ana", kMuitoSatisfeito, setup) == StoreResult::Stored ? 0 : 1; });
  EXPECT_EQ(WaitExit(again), 0);
  const std::string after = ReadFile(data);
  ASSERT_GT(after.size(), old.size());
  EXPECT_EQ(after.substr(after.size() - old.size()), old);
  EXPECT_TRUE(testing::IsWholeRecord(after.substr(0, after.find('\n')), "Ana"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "only the data file";
}

TEST_F(InPlaceStore, TwoWritersWithoutALockFileLoseNothing) {
  MakeDataFile("");
  constexpr int kEach = 40;
  auto writer = [&](const std::string& opera) {
    return AsOrdinaryUser([&, opera] {
      for (int i = 0; i < kEach; ++i)
        if (GravaAvaliacao(static_cast<std::uint8_t>(1 + i % 4), opera, RatingText(1 + i % 4), setup) !=
            StoreResult::Stored)
          return 2;
      return 0;
    });
  };
  const pid_t a = writer("caixa 1");
  const pid_t b = writer("caixa 2");
  EXPECT_EQ(WaitExit(a), 0);
  EXPECT_EQ(WaitExit(b), 0);
  EXPECT_FALSE(Exists(LockPath(data))) << "the folder refuses it";
  int first = 0, second = 0;
  const auto lines = ReadDataLines(data);
  EXPECT_EQ(lines.size(), 2u * kEach);
  for (const auto& line : lines) {
    first += testing::IsWholeRecord(line, "caixa 1");
    second += testing::IsWholeRecord(line, "caixa 2");
  }
  EXPECT_EQ(first, kEach);
  EXPECT_EQ(second, kEach);
}

}  // namespace
}  // namespace survey
