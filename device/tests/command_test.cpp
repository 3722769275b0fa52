// Running outside programs: argument splitting, output capture, failures,
// the ls helpers and the udev monitor. Stand-in programs are put first on PATH.
#include "device/command.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "device/tests/command_test_support.h"

using qjv_testing::Exists;
using qjv_testing::LogReader;
using device_test::Path_First;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;
using device_test::Write_Script;

namespace {

class Command : public ::testing::Test {
 protected:
  void SetUp() override { LogReader::Get().Mark(); }
  TempDir Bin;
};

TEST_F(Command, ExecuteSplitsParametersAtBlanks) {
  // The script prints each argument it receives in brackets on its own line, so the output shows
  // exactly how the parameters were split.
  Write_Script(Bin / "args", R"(for a in "$@"; do printf '[%s]\n' "$a"; done)");
  Path_First P(Bin.path());
  const std::string Long(300, 'y');
  struct Case {
    std::string Parameters, Expected;
  } Cases[] = {
      {"-l   /dev/serial/by-path/", "[-l]\n[/dev/serial/by-path/]\n"},
      {"", ""},
      {"   ", ""},
      {"  one  ", "[one]\n"},
      {"a\tb c", "[a\tb]\n[c]\n"},          // only the blank separates
      {" \t-x\n", "[-x]\n"},                // ends stripped of control characters
      {"x " + Long, "[x]\n[" + std::string(255, 'y') + "]\n"},  // rest kept to 255
  };
  for (const auto& C : Cases) {
    // Out starts non-empty to show that _Execute replaces the output rather than appending to it.
    std::string Out = "stale";
    _Execute(Out, "args", C.Parameters);
    EXPECT_EQ(Out, C.Expected) << "parameters \"" << C.Parameters << "\"";
  }
  EXPECT_TRUE(LogReader::Get().Has("->_Execute"));
  // The log line shows the program and the parameters as given, inner blanks kept.
  EXPECT_TRUE(LogReader::Get().Has("<-_Execute(args -l   /dev/serial/by-path/)"));
}

TEST_F(Command, ExecuteGivesLinesEndedByLfAndDropsStandardError) {
  // CR LF, a lone CR and a missing final newline all come back as LF-ended lines, and "oops" on
  // standard error is not captured.
  Write_Script(Bin / "mixed", R"(printf 'a\r\nb\rc\n\nd'; echo oops >&2)");
  Path_First P(Bin.path());
  std::string Out;
  _Execute(Out, "mixed", "");
  EXPECT_EQ(Out, "a\nb\nc\n\nd\n");
  _Execute(Out, Bin / "mixed", "");  // an absolute name is used as it is
  EXPECT_EQ(Out, "a\nb\nc\n\nd\n");
}

TEST_F(Command, ExecuteFailuresGiveAnEmptyOutput) {
  WriteFile(Bin / "not-executable", "#!/bin/sh\necho x\n", 0644);
  Path_First P(Bin.path());
  // A name not on PATH, a missing absolute path, a file without execute permission and an empty
  // name each give an empty output, and both log lines are still written.
  for (const char* Program : {"qjv-no-such-program", "/qjv/no/such/program", "not-executable", ""}) {
    LogReader::Get().Mark();
    std::string Out = "stale";
    _Execute(Out, Program, "-x");
    EXPECT_EQ(Out, "") << Program;
    EXPECT_TRUE(LogReader::Get().Has("->_Execute")) << Program;
    EXPECT_TRUE(LogReader::Get().Has("<-_Execute(" + std::string(Program) + " -x)")) << Program;
  }
}

TEST_F(Command, ExecuteDrainsAnOutputLargerThanAPipe) {
  // Four lines of 100001 bytes make about 400 KB, more than a pipe buffers. This can only finish
  // if the output is read while the child is still writing.
  Write_Script(Bin / "big", "i=0; while [ $i -lt 4 ]; do head -c 100000 /dev/zero | tr '\\0' 'a'; echo; i=$((i+1)); done");
  Path_First P(Bin.path());
  std::string Out;
  _Execute(Out, "big", "");
  std::string Line(100000, 'a');
  EXPECT_EQ(Out, Line + "\n" + Line + "\n" + Line + "\n" + Line + "\n");
}

// The child sees its three standard streams, ls's own folder descriptor and
// nothing the library opened: every descriptor of ours is close-on-exec.
TEST_F(Command, ExecuteLeaksNoDescriptorToThePrograms) {
  // Counts descriptors of the test process that lack close-on-exec, since a child would inherit
  // those.
  int Inherited = 0;  // descriptors above 2 the test process itself would pass on
  if (DIR* D = ::opendir("/proc/self/fd")) {
    while (dirent* E = ::readdir(D)) {
      int Fd = std::atoi(E->d_name);
      if (E->d_name[0] != '.' && Fd > 2 && Fd != ::dirfd(D) && !(::fcntl(Fd, F_GETFD) & FD_CLOEXEC)) ++Inherited;
    }
    ::closedir(D);
  }
  std::string Out;
  _Execute(Out, "ls", "/proc/self/fd");
  size_t Lines = std::count(Out.begin(), Out.end(), '\n');
  // ls prints one line per descriptor it holds, so any descriptor _Execute leaves open across exec
  // raises the count.
  EXPECT_EQ(Lines, 4u + static_cast<size_t>(Inherited)) << Out;
}

TEST_F(Command, DoLsListsAFolderAndNothingForAMissingOne) {
  TempDir Dir;
  WriteFile(Dir / "b", "", 0644);
  WriteFile(Dir / "a", "", 0644);
  std::vector<std::string> List{"stale"};
  DoLs(List, "", Dir.path());
  // Names come sorted, and the stale entry is gone.
  EXPECT_EQ(List, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(LogReader::Get().Has("<-DoLs= a b"));

  DoLs(List, "-l", Dir.path());
  ASSERT_EQ(List.size(), 3u);
  // With -l, the first line is ls's "total" line, followed by one line per file: three in all.
  EXPECT_EQ(List[0].rfind("total", 0), 0u) << List[0];

  LogReader::Get().Mark();
  DoLs(List, "-l", Dir / "missing");
  EXPECT_TRUE(List.empty());
  EXPECT_TRUE(LogReader::Get().Has("->DoLs"));
  EXPECT_TRUE(LogReader::Get().Has("<-DoLs="));
  // A missing folder is detected before ls would be started.
  EXPECT_FALSE(LogReader::Get().Has("->_Execute"));  // ls is not started
}

TEST_F(Command, DoDevLsListsMatchingLinksInOrder) {
  std::vector<std::string> List{"stale"};
  // With no matching links the list is emptied, and the log shows the pattern with /dev/ in front.
  DoDevLs(List, "ttykzr*");
  EXPECT_TRUE(List.empty());
  EXPECT_TRUE(LogReader::Get().Has("<-DoDevLs(/dev/ttykzr*)="));

  // The links are made in reverse order so that the sorted result is visible. This needs write
  // access to /dev, which the sandbox gives.
  ASSERT_EQ(::symlink("null", "/dev/ttykzr1"), 0);
  ASSERT_EQ(::symlink("null", "/dev/ttykzr0"), 0);
  LogReader::Get().Mark();
  DoDevLs(List, "ttykzr*");
  EXPECT_EQ(List, (std::vector<std::string>{"/dev/ttykzr0", "/dev/ttykzr1"}));
  EXPECT_TRUE(LogReader::Get().Has("->DoDevLs"));
  EXPECT_TRUE(LogReader::Get().Has("<-DoDevLs(/dev/ttykzr*)=/dev/ttykzr0\n/dev/ttykzr1\n"));
  ::unlink("/dev/ttykzr0");
  ::unlink("/dev/ttykzr1");
}

// The pattern is expanded by the shell but never run as a command.
TEST_F(Command, DoDevLsRunsNothingFromThePattern) {
  const std::string Marker = Bin / "ran";
  // A command separator, $() and backquote substitution: none may create the marker file.
  for (const std::string& Pattern : {"x;touch " + Marker, "$(touch " + Marker + ")", "`touch " + Marker + "`"}) {
    std::vector<std::string> List;
    DoDevLs(List, Pattern);
    EXPECT_TRUE(List.empty()) << Pattern;
    EXPECT_FALSE(Exists(Marker)) << Pattern;
  }
}

TEST_F(Command, SetLinkMakesOrReplacesALink) {
  const std::string Link = Bin / "link";
  SetLink("/dev/null", Link);
  // readlink does not add a terminating NUL, so Buf starts zeroed here, and the second read
  // terminates it explicitly.
  char Buf[256] = {};
  ASSERT_GT(::readlink(Link.c_str(), Buf, sizeof Buf - 1), 0);
  EXPECT_STREQ(Buf, "/dev/null");
  SetLink("/dev/zero", Link);
  Buf[::readlink(Link.c_str(), Buf, sizeof Buf - 1)] = 0;
  EXPECT_STREQ(Buf, "/dev/zero");
  EXPECT_TRUE(LogReader::Get().Has("->SetLink"));
  EXPECT_TRUE(LogReader::Get().Has("<-SetLink "));
}

struct Monitor_Case {
  const char* Name;
  const char* Script;     // the stand-in udevadm, nullptr for none on PATH
  const char* Expected_End;
};

// Takes the Command fixture for its Bin folder and adds one case per udevadm variant.
class MonitorUdev : public Command, public ::testing::WithParamInterface<Monitor_Case> {};

// The watch always ends: when the monitor ends, when it never does, and
// when there is no udevadm at all.
TEST_P(MonitorUdev, EndsAndReportsWhatTheMonitorSent) {
  const auto& C = GetParam();
  TempDir Empty;
  if (C.Script) Write_Script(Bin / "udevadm", C.Script);
  // PATH holds only Bin or an empty folder, so no real udevadm can be found.
  std::string Old_Path = std::getenv("PATH");
  ::setenv("PATH", (C.Script ? Bin.path() : Empty.path()).c_str(), 1);
  ::testing::internal::CaptureStdout();
  std::string Out;
  Monitor_Udev(Out, "", "");
  std::string Printed = ::testing::internal::GetCapturedStdout();
  ::setenv("PATH", Old_Path.c_str(), 1);
  // Each round of the watch prints a line holding only "*".
  EXPECT_NE(Printed.find("\n*\n"), std::string::npos) << Printed;  // at least one round
  std::string End = C.Expected_End;
  ASSERT_GE(Printed.size(), End.size());
  EXPECT_EQ(Printed.substr(Printed.size() - End.size()), End) << Printed;
}

// Missing reports zero lines. EndsAtOnce answers only when called with "monitor --kernel". RunsOn
// prints one line and keeps running for 3 s, which the watch must not wait out.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorUdev,
    ::testing::Values(
        Monitor_Case{"Missing", nullptr, "0\n*\n\n--- Number of lines = 0----\n"},
        Monitor_Case{"EndsAtOnce", "[ \"$1 $2\" = 'monitor --kernel' ] && printf 'KERNEL add\\nKERNEL remove\\n'",
                     "\nKERNEL add\nKERNEL remove\n--- Number of lines = 2----\n"},
        Monitor_Case{"RunsOn", "echo KERNEL change; exec sleep 3",
                     "\nKERNEL change\n--- Number of lines = 1----\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
