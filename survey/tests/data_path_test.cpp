#include "survey/data_path.h"
#include "survey/operator_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/test_files.h"

namespace survey {
namespace {

using namespace std::string_literals;

TEST(DataFolder, ControlBytesAndAClashWithTheLockAreRefused) {
  qjv_testing::TempDir dir;
  const std::string root = dir.path() + "/";
  qjv_testing::WriteFile(root + "QJV_DB", "00aa,11bb,22,33cc,44\n");
  ASSERT_EQ(::symlink((root + "QJV_DB").c_str(), (root + "QJV_DBLock").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "sub").c_str(), 0755), 0);
  struct Case {
    std::string folder;
    std::string said;  // in the refusal; empty: accepted
  };
  const Case cases[] = {
      {"/srv/dados/", ""},
      {"/srv/avaliações/", ""},  // UTF-8 is no control byte
      {"/srv/meus dados/", ""},  // a blank is no control byte
      {"", "a resposta está vazia"},  // would be the working directory of whichever program runs
      {root + "sub/", ""},
      {"/srv/QJV_DB\0/"s, "(código 0) na posição 12"},
      {"/srv/a\rb/", "\"/srv/a\\rb/\" contém um caractere de controle (código 13) na posição 7"},
      {"/srv/dados/\n", "(código 10) na posição 12"},
      {"/srv/\tx/", "(código 9)"},
      {"/srv/\x1f/", "\\x1f"},
      {root, "o próprio banco de dados"},  // its lock file is a link to its data file
  };
  for (const auto& c : cases) {
    const std::string problem = DataFolderProblem(c.folder);
    if (c.said.empty()) {
      EXPECT_EQ(problem, "") << c.folder;
    } else {
      EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
  }
}

// The edges of "control byte", for both answers that are checked for one: a
// folder and an operator. Every byte below 32 and DEL are refused, naming the
// code; a blank, the printable ASCII bytes and UTF-8 text are taken.
TEST(ControlBytes, FolderAndOperatorAnswersShareTheEdges) {
  struct Case {
    unsigned char byte;
    bool refused;
  };
  const Case cases[] = {
      {0, true},    {1, true},     {9, true},     {10, true},   {13, true},    {27, true},
      {31, true},   {32, false},   {33, false},   {126, false}, {127, true},
  };
  for (const Case& c : cases) {
    const std::string text = "ab"s + static_cast<char>(c.byte) + "cd";
    const std::string folderProblem = DataFolderProblem("/srv/" + text + "/");
    const std::string operatorProblem = OperatorProblem(text);
    const std::string said = "(código " + std::to_string(c.byte) + ") na posição ";
    EXPECT_EQ(IsControlByte(c.byte), c.refused) << int(c.byte);
    if (c.refused) {
      EXPECT_NE(folderProblem.find(said + "8"), std::string::npos) << int(c.byte) << ": " << folderProblem;
      EXPECT_NE(operatorProblem.find(said + "3"), std::string::npos) << int(c.byte) << ": " << operatorProblem;
      EXPECT_EQ(operatorProblem.rfind("Operador/Caixa recusado: \"ab", 0), 0u) << operatorProblem;
      EXPECT_EQ(PrintableText(text).find(static_cast<char>(c.byte)), std::string::npos) << int(c.byte);
    } else {
      EXPECT_EQ(folderProblem, "") << int(c.byte);
      EXPECT_EQ(operatorProblem, "") << int(c.byte);
      EXPECT_EQ(PrintableText(text), text);
    }
  }
  for (const std::string id : {"", "Ana Maria", "José da Conceição", "Silva, J", "\"Bia\""})
    EXPECT_EQ(OperatorProblem(id), "") << id;
  EXPECT_NE(OperatorProblem("ab\rcd").find("\"ab\\rcd\""), std::string::npos) << OperatorProblem("ab\rcd");
}

}  // namespace
}  // namespace survey
