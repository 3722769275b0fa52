#include "survey/operator_file.h"

#include <gtest/gtest.h>

#include <system_error>

#include "testing/test_files.h"

namespace survey {
namespace {

using qjv_testing::ReadFile;
using qjv_testing::WriteFile;
using qjv_testing::TempDir;

TEST(OperatorFile, LinesAsStored) {
  TempDir dir;
  WriteFile(dir / "Operador", "  Ana \n\"x,y\"\r\nBia\rCaio");
  EXPECT_EQ(ReadOperatorLines(dir / "Operador"),
            (std::vector<std::string>{"  Ana ", "\"x,y\"", "Bia", "Caio"}));
  WriteFile(dir / "Operador", "");
  EXPECT_TRUE(ReadOperatorLines(dir / "Operador").empty());
}

struct PresenceCase {
  std::vector<std::string> lines;
  const char* id;
  bool listed;
};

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
  const Case cases[] = {
      {"Ana", "Ana", false},          {"  cx  ", "cx", false}, {"Ana Maria ", "Ana Maria", false},
      {"   ", "", false},             {"", "", false},         {"\tcx", "", true},
      {"cx\x7f", "", true},          {" a\rb ", "", true},
  };
  for (const Case& c : cases) {
    const OperatorAnswer taken = CheckOperator(c.answer);
    EXPECT_EQ(taken.id, c.id) << c.answer;
    EXPECT_EQ(taken.problem.empty(), !c.refused) << c.answer;
    EXPECT_EQ(taken.problem, OperatorProblem(c.answer)) << c.answer;
  }
}

struct RenderCase {
  const char* id;
  const char* desktop;
};

TEST(OperatorFile, DesktopRenderingTable) {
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
  EXPECT_EQ(ConsoleOperatorLine("a,\"b"), "a,\"b");
}

TEST(OperatorFile, NewIdBecomesFirstLine) {
  TempDir dir;
  const std::string path = dir / "Operador";
  WriteFile(path, "Ana\nBia\nCaio\n");
  const std::string longId(300, 'z');
  EXPECT_TRUE(AddOperatorIfMissing(longId, DesktopOperatorLine(longId), path));
  EXPECT_EQ(ReadFile(path), longId + "\nAna\nBia\nCaio\n");
  EXPECT_FALSE(AddOperatorIfMissing("BIA", "BIA", path));
  EXPECT_EQ(ReadFile(path), longId + "\nAna\nBia\nCaio\n");
}

TEST(OperatorFile, EmptyFileGetsTheIdAsOnlyLine) {
  TempDir dir;
  WriteFile(dir / "Operador", "");
  EXPECT_TRUE(AddOperatorIfMissing("Ana", "Ana", dir / "Operador"));
  EXPECT_EQ(ReadFile(dir / "Operador"), "Ana\n");
}

TEST(OperatorFile, OldLineEndsBecomeLfOnly) {
  TempDir dir;
  WriteFile(dir / "Operador", "Ana\r\nBia");
  PrependOperatorLine("Caio", dir / "Operador");
  EXPECT_EQ(ReadFile(dir / "Operador"), "Caio\nAna\nBia\n");
}

TEST(OperatorFile, QuotedIdIsAddedAgainEachTime) {
  TempDir dir;
  WriteFile(dir / "Operador", "");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(AddOperatorIfMissing("a,b", DesktopOperatorLine("a,b"), dir / "Operador"));
  EXPECT_EQ(ReadFile(dir / "Operador"), "\"a,b\"\n\"a,b\"\n");
}

TEST(OperatorFile, EmptyIdAddedOnceAsEmptyLine) {
  TempDir dir;
  WriteFile(dir / "Operador", "Ana\n");
  EXPECT_TRUE(AddOperatorIfMissing("", "", dir / "Operador"));
  EXPECT_FALSE(AddOperatorIfMissing("", "", dir / "Operador"));
  EXPECT_EQ(ReadFile(dir / "Operador"), "\nAna\n");
}

TEST(OperatorFile, MissingFileThrowsNamingItAndCreatesNothing) {
  TempDir dir;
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

}  // namespace
}  // namespace survey
