/*
 * Tests the operator list file and the save that records a new operator. Lines are read as stored
 * and looked up without regard to case, answers are trimmed or refused, and ids are quoted for the
 * desktop line and added as the new first line. The save changes the operator file and the
 * configuration together or leaves both as they were. File tests write a temporary file named
 * Operador, call one function and compare the exact bytes read back. The two save tests need root,
 * to make a link owned by another user or to fork a child that drops to another uid so that a
 * write is refused.
 */
#include "survey/operator_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "testing/test_files.h"

namespace survey {
namespace {

using qjv_testing::ReadFile;
using qjv_testing::WriteFile;
using qjv_testing::TempDir;

// LF, CRLF and a lone CR each end a line, and nothing is trimmed or unquoted, so this text gives
// four lines, the last without an ending. An empty file gives no lines, not one empty line.
TEST(OperatorFile, LinesAsStored) {
  TempDir dir;
  WriteFile(dir / "Operador", "  Ana \n\"x,y\"\r\nBia\rCaio");
  EXPECT_EQ(ReadOperatorLines(dir / "Operador"),
            (std::vector<std::string>{"  Ana ", "\"x,y\"", "Bia", "Caio"}));
  WriteFile(dir / "Operador", "");
  EXPECT_TRUE(ReadOperatorLines(dir / "Operador").empty());
}

// One row of the presence table: the file's lines, the id looked up and whether it must be found.
struct PresenceCase {
  std::vector<std::string> lines;
  const char* id;
  bool listed;
};

// Matching ignores case, accented letters included (João and JOÃO), but compares whole lines: no
// prefix match and no trimming. Quotes count as stored, so x,y never matches the line "x,y". An
// empty id matches an empty line but not an empty list. A byte such as \xff must match itself
// while the letter beside it still folds.
TEST(OperatorFile, PresenceTable) {
  const PresenceCase cases[] = {
      {{"Ana", "Bia"}, "bia", true},
      {{"Ana", "Bia"}, "BIA", true},
      {{"Ana"}, "An", false},
      {{"Ana"}, "Ana ", false},
      {{"João"}, "JOÃO", true},
      {{"ÉRICA"}, "érica", true},
      {{"\"x,y\""}, "x,y", false},
      {{"\"x,y\""}, "\"X,Y\"", true},
      {{""}, "", true},
      {{}, "", false},
      {{"a\xff"}, "A\xff", true},
      {{"a\xff"}, "a\xfe", false},
  };
  // The id is streamed on failure so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(OperatorListed(c.lines, c.id), c.listed) << c.id;
}

// Every operator save takes the answer as the configuration file gives OPERA
// back: without the blanks at its ends. A control byte anywhere is refused.
TEST(OperatorFile, AnswersAreTrimmedOrRefused) {
  struct Case {
    const char* answer;
    const char* id;
    bool refused;
  };
  // A blank-only answer trims to an empty id and is accepted. A tab, DEL or CR anywhere, even
  // between letters or inside blanks, refuses the whole answer and leaves the id empty.
  const Case cases[] = {
      {"Ana", "Ana", false},          {"  cx  ", "cx", false}, {"Ana Maria ", "Ana Maria", false},
      {"   ", "", false},             {"", "", false},         {"\tcx", "", true},
      {"cx\x7f", "", true},          {" a\rb ", "", true},
  };
  for (const Case& c : cases) {
    const OperatorAnswer taken = CheckOperator(c.answer);
    EXPECT_EQ(taken.id, c.id) << c.answer;
    EXPECT_EQ(taken.problem.empty(), !c.refused) << c.answer;
    // CheckOperator's problem text must equal what OperatorProblem gives for the same raw answer,
    // so both report one message.
    EXPECT_EQ(taken.problem, OperatorProblem(c.answer)) << c.answer;
  }
}

struct RenderCase {
  const char* id;
  const char* desktop;
};

TEST(OperatorFile, DesktopRenderingTable) {
  // An id is quoted only when it holds a comma or a quote, and each inner quote is doubled (a"b
  // becomes "a""b"). Blanks stay, and CR and LF are dropped. The last row shows both steps: the
  // newline goes, then the comma and quote force quoting.
  const RenderCase cases[] = {
      {"Ana", "Ana"},
      {"", ""},
      {" Ana ", " Ana "},
      {"a,b", "\"a,b\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"a\r\nb", "ab"},
      {"a,\nb\"", "\"a,b\"\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopOperatorLine(c.id), c.desktop) << c.id;
  // The console line keeps the id raw, comma and quote included.
  EXPECT_EQ(ConsoleOperatorLine("a,\"b"), "a,\"b");
}

TEST(OperatorFile, NewIdBecomesFirstLine) {
  TempDir dir;
  const std::string path = dir / "Operador";
  WriteFile(path, "Ana\nBia\nCaio\n");
  // A 300-byte id checks that nothing cuts the new first line short.
  const std::string longId(300, 'z');
  EXPECT_TRUE(AddOperatorIfMissing(longId, DesktopOperatorLine(longId), path));
  EXPECT_EQ(ReadFile(path), longId + "\nAna\nBia\nCaio\n");
  // BIA finds Bia without regard to case, so the call returns false and the file stays byte for
  // byte.
  EXPECT_FALSE(AddOperatorIfMissing("BIA", "BIA", path));
  EXPECT_EQ(ReadFile(path), longId + "\nAna\nBia\nCaio\n");
}

TEST(OperatorFile, EmptyFileGetsTheIdAsOnlyLine) {
  TempDir dir;
  WriteFile(dir / "Operador", "");
  EXPECT_TRUE(AddOperatorIfMissing("Ana", "Ana", dir / "Operador"));
  EXPECT_EQ(ReadFile(dir / "Operador"), "Ana\n");
}

// Prepending rewrites the whole file: CRLF becomes LF and the unterminated last line gets its LF.
TEST(OperatorFile, OldLineEndsBecomeLfOnly) {
  TempDir dir;
  WriteFile(dir / "Operador", "Ana\r\nBia");
  PrependOperatorLine("Caio", dir / "Operador");
  EXPECT_EQ(ReadFile(dir / "Operador"), "Caio\nAna\nBia\n");
}

// The presence check compares the id a,b with the stored "a,b", quotes and all, and these never
// match, so every call adds the line again and returns true.
TEST(OperatorFile, QuotedIdIsAddedAgainEachTime) {
  TempDir dir;
  WriteFile(dir / "Operador", "");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(AddOperatorIfMissing("a,b", DesktopOperatorLine("a,b"), dir / "Operador"));
  EXPECT_EQ(ReadFile(dir / "Operador"), "\"a,b\"\n\"a,b\"\n");
}

// The empty id adds an empty first line. The second call finds that empty line and adds nothing.
TEST(OperatorFile, EmptyIdAddedOnceAsEmptyLine) {
  TempDir dir;
  WriteFile(dir / "Operador", "Ana\n");
  EXPECT_TRUE(AddOperatorIfMissing("", "", dir / "Operador"));
  EXPECT_FALSE(AddOperatorIfMissing("", "", dir / "Operador"));
  EXPECT_EQ(ReadFile(dir / "Operador"), "\nAna\n");
}

TEST(OperatorFile, MissingFileThrowsNamingItAndCreatesNothing) {
  TempDir dir;
  // The unary plus turns each captureless lambda into a plain function pointer, so all three share
  // one type in the list. Each call must throw a system_error naming the path and must not create
  // the file.
  for (auto call : {+[](const std::string& p) { (void)ReadOperatorLines(p); },
                    +[](const std::string& p) { (void)AddOperatorIfMissing("Ana", "Ana", p); },
                    +[](const std::string& p) { PrependOperatorLine("Ana", p); }}) {
    try {
      call(dir / "Operador");
      ADD_FAILURE() << "a missing operator file must throw";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(dir / "Operador"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(qjv_testing::Exists(dir / "Operador"));
  }
}

// The console's operator save changes both files or neither.
TEST(OperatorFile, SaveOperatorChangesBothFilesOrNeither) {
  // lchown to another owner and chmod on the temporary folder need root.
  ASSERT_EQ(::geteuid(), 0u) << "another user's link needs root";
  const std::string config = "[DATABASE]\nCaminho=/srv/QJV_DB\n\n[IDENTIFY]\nOPERA=Ana\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& at, const std::string& realConfig)> make;  // what stands at the name
    bool saved;
  };
  // A regular configuration and a missing one both let the save go through. A folder at that name,
  // or another user's link in the sticky folder, must be refused.
  const Case cases[] = {
      {"a configuration file", [&](const std::string& at, const std::string&) { WriteFile(at, config); }, true},
      {"no configuration file", [](const std::string&, const std::string&) {}, true},
      {"a folder at the configuration's name",
       [](const std::string& at, const std::string&) { std::filesystem::create_directory(at); }, false},
      {"another user's link in a sticky folder writable by all",
       [&](const std::string& at, const std::string& realConfig) {
         WriteFile(realConfig, config);
         ASSERT_EQ(::symlink(realConfig.c_str(), at.c_str()), 0);
         ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, other;
    // 01777 makes the folder sticky and writable by all, the setting under which another user's
    // link is refused.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    // realConfig lives in a second folder, so the link points outside dir and its target can be
    // checked on its own.
    const std::string operators = dir / "Operador", at = dir / "QJV.ini", realConfig = other / "QJV.ini";
    WriteFile(operators, "Ana\n");
    struct stat before{}, after{};
    ASSERT_EQ(::stat(operators.c_str(), &before), 0);
    c.make(at, realConfig);
    try {
      SaveOperator("Bia", "Bia", operators, at);
      EXPECT_TRUE(c.saved) << "a refused configuration must throw";
    } catch (const std::system_error& e) {
      EXPECT_FALSE(c.saved) << e.what();
      // The error must name the configuration path in double quotes.
      EXPECT_NE(std::string(e.what()).find("\"" + at + "\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(operators), c.saved ? "Bia\nAna\n" : "Ana\n");
    // Refused before the first write, not written and put back.
    ASSERT_EQ(::stat(operators.c_str(), &after), 0);
    if (!c.saved) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    // A missing configuration may stay missing after the save. When it exists, OPERA must now read
    // Bia.
    if (c.saved && qjv_testing::Exists(at)) {
      EXPECT_NE(ReadFile(at).find("OPERA=Bia\n"), std::string::npos);
    }
    // The link's target keeps its contents in every case.
    if (qjv_testing::Exists(realConfig)) {
      EXPECT_EQ(ReadFile(realConfig), config);
    }
  }
}

TEST(OperatorFile, SaveOperatorPutsTheOperatorFileBackWhenTheConfigurationWriteFails) {
  ASSERT_EQ(::geteuid(), 0u) << "acting as another user needs root";
  TempDir dir;
  // With 0755 on root's folder, the child under another uid can rewrite the 0666 operator file in
  // place but cannot create or replace files there.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The operator file is everybody's, the folder and the configuration root's:
  // the unprivileged saver rewrites the first in place and is refused the second.
  WriteFile(dir / "Operador", "Ana\r\nCaio\n", 0666);
  WriteFile(dir / "QJV.ini", "[IDENTIFY]\nOPERA=Ana\n", 0644);
  const pid_t saver = ::fork();
  if (saver == 0) {
    // Groups are dropped first, then the gid, then the uid, because after setuid the process may
    // no longer change its groups. The exit codes are 10 for a failed drop, 1 for a save that did
    // not throw, 2 for a message without the quoted configuration path, 3 for any other exception,
    // and 0 for success.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    try {
      SaveOperator("Bia", "Bia", dir / "Operador", dir / "QJV.ini");
      ::_exit(1);
    } catch (const std::system_error& e) {
      ::_exit(std::string(e.what()).find("\"" + (dir / "QJV.ini") + "\"") == std::string::npos ? 2 : 0);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The CRLF must survive. A re-rendered file would have LF only, so this shows the old bytes
  // themselves were written back.
  EXPECT_EQ(ReadFile(dir / "Operador"), "Ana\r\nCaio\n") << "byte for byte as it was";
  EXPECT_EQ(ReadFile(dir / "QJV.ini"), "[IDENTIFY]\nOPERA=Ana\n");
}

}  // namespace
}  // namespace survey
