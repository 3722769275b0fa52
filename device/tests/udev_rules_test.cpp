// The udev rules file: written byte for byte only when its first line is not
// the selector line, then udev is asked to reload (recorded by a stand-in
// udevadm). Runs in the sandbox: /etc is an overlay there.
#include "device/udev_rules.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "device/tests/command_test_support.h"
#include "testing/sandbox_guard.h"

using namespace device_test;

namespace {

const std::string File = "/etc/udev/rules.d/80-Kelm.rules";
// There is one rule per selector letter (p, c, a, 4, 2). The written file lists them in this order
// whatever order the letters come in.
const std::string Rule_p =
    R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="067b", ATTRS{idProduct}=="2303", ACTION=="add", SYMLINK+="ttykzrx%n")";
const std::string Rule_c =
    R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="10c4", ATTRS{idProduct}=="ea60", ACTION=="add", SYMLINK+="ttykzrx%n")";
const std::string Rule_a =
    R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="03eb", ATTRS{idProduct}=="2421", ACTION=="add", SYMLINK+="ttykzr%n")";
const std::string Rule_4 =
    R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="3219", ATTRS{idProduct}=="0044", ACTION=="add", SYMLINK+="ttyKZR%n")";
const std::string Rule_2 =
    R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="3219", ATTRS{idProduct}=="0013", ACTION=="add", SYMLINK+="ttykzr%n")";
// This is the expected text for selector "#2": the selector line itself, a header line, then the
// one rule.
const std::string File_2 = "#2\n#Kelm rules\n" + Rule_2 + "\n";

class UdevRules : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    ::unlink(File.c_str());
    Write_Script(Bin / "udevadm", "echo \"$*\" >> " + Record());
    LogReader::Get().Mark();
  }
  void TearDownInSandbox() override { ::unlink(File.c_str()); }
  std::string Record() const { return Bin / "udevadm.calls"; }
  std::string Calls() const { return ReadFile(Record()); }

  // Bin is declared before Path, so the folder exists by the time Path_First is built from its
  // path.
  TempDir Bin;
  Path_First Path{Bin.path()};
};

TEST_F(UdevRules, FirstStartWritesTheFileAndReloads) {
  CreatUdevRules("#2");
  EXPECT_EQ(ReadFile(File), File_2);
  EXPECT_EQ(Calls(), "control --reload-rules\n");
  EXPECT_TRUE(LogReader::Get().Has("->CreatUdevRules"));
  EXPECT_TRUE(LogReader::Get().Has("<-CreatUdevRules"));
}

TEST_F(UdevRules, MatchingFirstLineTouchesNothing) {
  // Kept as they are: the exact file, a different body, CRLF endings, and a first line with no
  // newline. The "\r" of "#2\r\n" is not part of the compared line.
  for (const std::string& Text : {File_2, std::string("#2\nanything else\n"), std::string("#2\r\nold\r\n"),
                                 std::string("#2")}) {
    // A read-only mode is used, and inode, modification time and mode must all be unchanged
    // afterwards.
    WriteFile(File, Text, 0444);
    struct stat Before {};
    ::stat(File.c_str(), &Before);
    CreatUdevRules("#2");
    struct stat After {};
    ::stat(File.c_str(), &After);
    EXPECT_EQ(ReadFile(File), Text);
    EXPECT_EQ(After.st_ino, Before.st_ino);
    EXPECT_EQ(After.st_mtim.tv_sec, Before.st_mtim.tv_sec);
    EXPECT_EQ(After.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);
    EXPECT_EQ(After.st_mode, Before.st_mode);
  }
  EXPECT_EQ(Calls(), "");
}

TEST_F(UdevRules, OtherFirstLinesAreRewritten) {
  // A trailing space, another selector, a blank first line, an empty file and extra characters all
  // count as mismatches. Each rewrite reloads once, five times in all.
  for (const std::string& Text : {std::string("#2 \n#Kelm rules\n"), std::string("#p2\n"), std::string("\n#2\n"),
                                 std::string(""), std::string("#2x")}) {
    WriteFile(File, Text, 0644);
    CreatUdevRules("#2");
    EXPECT_EQ(ReadFile(File), File_2) << "was \"" << Text << "\"";
  }
  std::string Five;
  for (int I = 0; I < 5; ++I) Five += "control --reload-rules\n";
  EXPECT_EQ(Calls(), Five);
}

TEST_F(UdevRules, RulesFollowTheLettersInFixedOrder) {
  struct Case {
    std::string Selector, Expected;
  } Cases[] = {
      {"#pca42", "#pca42\n#Kelm rules\n" + Rule_p + "\n" + Rule_c + "\n" + Rule_a + "\n" + Rule_4 + "\n" + Rule_2 + "\n"},
      {"#24", "#24\n#Kelm rules\n" + Rule_4 + "\n" + Rule_2 + "\n"},
      {"#2a4", "#2a4\n#Kelm rules\n" + Rule_a + "\n" + Rule_4 + "\n" + Rule_2 + "\n"},
      {"#x", "#x\n#Kelm rules\n"},
  };
  for (const auto& C : Cases) {
    // Each selector differs from the first line written before it, so every case rewrites the
    // file.
    CreatUdevRules(C.Selector);
    EXPECT_EQ(ReadFile(File), C.Expected) << C.Selector;
  }
}

// Without a file the first line counts as "#", so "#" writes nothing.
TEST_F(UdevRules, LoneHashWithoutAFileWritesNothing) {
  CreatUdevRules("#");
  EXPECT_FALSE(Exists(File));
  EXPECT_EQ(Calls(), "");
}

TEST_F(UdevRules, AMissingUdevadmIsAbsorbed) {
  TempDir Empty;
  // PATH points at an empty folder, so udevadm cannot be found; the file is still written and
  // nothing throws.
  std::string Old = std::getenv("PATH");
  ::setenv("PATH", Empty.path().c_str(), 1);  // nothing to be found
  EXPECT_NO_THROW(CreatUdevRules("#2"));
  ::setenv("PATH", Old.c_str(), 1);
  EXPECT_EQ(ReadFile(File), File_2);
}

// A user who may not write (or read) the rules file cannot start the
// program: the error leaves CreatUdevRules and names the file.
TEST_F(UdevRules, NoRightsStopStartUpWithAnErrorNamingTheFile) {
  // The first case has no file, so its Mode is never used.
  struct Case {
    const char* Name;
    std::string Existing;  // "" = no file
    mode_t Mode;
    const char* Reason;
  } Cases[] = {
      {"rules folder not writable", "", 0, "não foi possível gravar"},
      {"file not writable", "#old\n", 0644, "não foi possível gravar"},
      {"file not readable", "#2\n", 0600, "não foi possível ler"},
  };
  for (const auto& C : Cases) {
    ::unlink(File.c_str());
    if (!C.Existing.empty()) WriteFile(File, C.Existing, C.Mode);
    int Fds[2];
    ASSERT_EQ(::pipe(Fds), 0);
    // The check runs in a child that drops to uid and gid 65534, leaving this process's rights as
    // they were; the child sends back its message through the pipe.
    pid_t Pid = ::fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      // As an ordinary user, without the log (its folder is root's).
      ::close(Fds[0]);
      Stop_Log();
      std::string Msg = "no error";
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) Msg = "cannot drop rights";
      else
        try {
          CreatUdevRules("#2");
        } catch (const std::system_error& E) {
          Msg = E.what();
        }
      (void)!::write(Fds[1], Msg.data(), Msg.size());
      ::_exit(0);
    }
    ::close(Fds[1]);
    std::string Msg;
    char Buf[512];
    // The parent has closed its write end, so read returns 0 once the child exits, and the loop
    // ends.
    for (ssize_t N; (N = ::read(Fds[0], Buf, sizeof Buf)) > 0;) Msg.append(Buf, static_cast<size_t>(N));
    ::close(Fds[0]);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    EXPECT_NE(Msg.find(C.Reason), std::string::npos) << C.Name << ": " << Msg;
    EXPECT_NE(Msg.find(File), std::string::npos) << C.Name << ": " << Msg;
    // On failure the file stays as it was, or absent.
    EXPECT_EQ(ReadFile(File), C.Existing) << C.Name;
  }
  // No failing case reaches a reload.
  EXPECT_EQ(Calls(), "");
}

}  // namespace
