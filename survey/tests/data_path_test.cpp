#include "survey/data_path.h"
#include "survey/ini_file.h"
#include "survey/operator_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/test_files.h"

namespace survey {
namespace {

using namespace std::string_literals;

// Runs in `folder` for the scope of one test, as a program started there.
class WorkingIn {
 public:
  explicit WorkingIn(const std::string& folder) {
    EXPECT_EQ(WorkingFolder(before_), 0);
    EXPECT_EQ(::chdir(folder.c_str()), 0) << folder;
  }
  ~WorkingIn() { EXPECT_EQ(::chdir(before_.c_str()), 0) << before_; }

 private:
  std::string before_;
};

TEST(DataFolder, AnswersAreTrimmedMadeAbsoluteOrRefused) {
  qjv_testing::TempDir dir;
  const std::string root = dir.path() + "/";
  qjv_testing::WriteFile(root + "QJV_DB", "00aa,11bb,22,33cc,44\n");
  ASSERT_EQ(::symlink((root + "QJV_DB").c_str(), (root + "QJV_DBLock").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "sub").c_str(), 0755), 0);
  const WorkingIn here(root + "sub");
  struct Case {
    std::string answer;
    std::string dataPath;  // taken: the path it stands for
    std::string said;      // refused: in the refusal
  };
  const Case cases[] = {
      {"/srv/dados/", "/srv/dados/QJV_DB", ""},
      {"/srv/avaliações/", "/srv/avaliações/QJV_DB", ""},  // UTF-8 is no control byte
      {"/srv/meus dados/", "/srv/meus dados/QJV_DB", ""},  // a blank inside is kept
      {"/srv/dados", "/srv/dadosQJV_DB", ""},              // "QJV_DB" appended as it stands
      {"  /srv/dados/  ", "/srv/dados/QJV_DB", ""},        // blanks at the ends are not kept
      {"dados/", root + "sub/dados/QJV_DB", ""},           // relative: against the working folder
      {" ./dados/ ", root + "sub/dados/QJV_DB", ""},
      {"./", root + "sub/QJV_DB", ""},
      {"../sub/", root + "sub/../sub/QJV_DB", ""},  // as the system sees it now, links included
      {"", "", "a resposta está vazia"},  // would be the working folder of whichever program runs
      {"   ", "", "a resposta está vazia"},
      {"/srv/QJV_DB\0/"s, "", "(código 0) na posição 12"},
      {"/srv/a\rb/", "", "\"/srv/a\\rb/\" contém um caractere de controle (código 13) na posição 7"},
      {"/srv/dados/\n", "", "(código 10) na posição 12"},
      {"\t/srv/dados/", "", "(código 9) na posição 1"},  // a control byte is refused, not trimmed
      {"/srv/\x1f/", "", "\\x1f"},
      {root, "", "o próprio banco de dados"},  // its lock file is a link to its data file
      {"../", "", "o próprio banco de dados"},  // the same folder, relative
  };
  for (const auto& c : cases) {
    const DataFolderChoice choice = CheckDataFolder(c.answer);
    EXPECT_EQ(choice.dataPath, c.dataPath) << testing::PrintToString(c.answer);
    if (c.said.empty()) {
      EXPECT_EQ(choice.problem, "") << testing::PrintToString(c.answer);
    } else {
      EXPECT_NE(choice.problem.find(c.said), std::string::npos) << choice.problem;
      EXPECT_EQ(choice.problem.back(), '.') << choice.problem;
    }
  }
}

TEST(DataFolder, ARelativeAnswerWithoutAWorkingFolderIsRefused) {
  qjv_testing::TempDir dir;
  const std::string gone = dir.path() + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
  const WorkingIn here(gone);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  const DataFolderChoice choice = CheckDataFolder("dados/");
  EXPECT_EQ(choice.dataPath, "");
  EXPECT_NE(choice.problem.find("\"dados/\" não começa com '/'"), std::string::npos) << choice.problem;
  EXPECT_EQ(CheckDataFolder("/srv/").dataPath, "/srv/QJV_DB");
}

// The working folder's name becomes part of what is stored: a control byte
// there is refused as one typed would be, naming the path it would make.
TEST(DataFolder, ARelativeAnswerInAFolderNamedWithAControlByteIsRefused) {
  qjv_testing::TempDir dir;
  const std::string odd = dir.path() + "/a\nb";
  ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
  const WorkingIn here(odd);
  const DataFolderChoice choice = CheckDataFolder("dados/");
  EXPECT_EQ(choice.dataPath, "");
  EXPECT_NE(choice.problem.find("\"" + dir.path() + "/a\\nb/dados/\" contém um caractere de controle (código 10)"),
            std::string::npos)
      << choice.problem;
  EXPECT_EQ(CheckDataFolder("/srv/").dataPath, "/srv/QJV_DB");
}

// The choice both programs make: the data file made when missing, Caminho
// written as the caller says; a refusal changes no file.
TEST(DataFolder, AChoiceMakesTheDataFileAndStoresTheAbsolutePath) {
  qjv_testing::TempDir dir;
  const std::string root = dir.path() + "/";
  const std::string config = root + "QJV.ini";
  const std::string novo = root + "novo/QJV_DB";
  ASSERT_EQ(::mkdir((root + "novo").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "velho").c_str(), 0755), 0);
  qjv_testing::WriteFile(root + "velho/QJV_DB", "00aa\n");
  const WorkingIn here(root);
  const std::string before = "[DATABASE]\nCaminho=/antes/QJV_DB\n";
  struct Case {
    const char* what;
    std::string answer;
    CaminhoWrite write;
    bool configThere;
    std::string caminho;  // Caminho afterwards; empty: the configuration as it was (or still missing)
    bool created;         // novo/QJV_DB made
  };
  const Case cases[] = {
      {"new folder, relative", " novo/ ", CaminhoWrite::IfConfigExists, true, novo, true},
      {"a data file there is kept", root + "velho/", CaminhoWrite::Always, true, root + "velho/QJV_DB", false},
      {"no configuration: only the data file", "novo/", CaminhoWrite::IfConfigExists, false, "", true},
      {"no configuration: made with Caminho", "novo/", CaminhoWrite::Always, false, novo, true},
      {"blank answer", "  ", CaminhoWrite::Always, true, "", false},
      {"missing folder", "nada/", CaminhoWrite::Always, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(config.c_str());
    ::unlink(novo.c_str());
    if (c.configThere) qjv_testing::WriteFile(config, before);
    const DataFolderChoice choice = ChooseDataFolder(c.answer, c.write, config);
    EXPECT_EQ(choice.created, c.created);
    EXPECT_EQ(qjv_testing::Exists(novo), c.created);
    if (c.caminho.empty()) {
      EXPECT_EQ(qjv_testing::Exists(config) ? qjv_testing::ReadFile(config) : "", c.configThere ? before : "");
    } else {
      EXPECT_EQ(choice.dataPath, c.caminho);
      EXPECT_EQ(IniFile(config).ReadString(kSectionDatabase, kKeyCaminho), c.caminho);
    }
  }
  EXPECT_EQ(qjv_testing::ReadFile(root + "velho/QJV_DB"), "00aa\n");
  EXPECT_FALSE(qjv_testing::Exists(root + "nada"));
  EXPECT_EQ(ChooseDataFolder("nada/", CaminhoWrite::Always, config).problem,
            "Não foi possível criar o arquivo de dados \"" + root + "nada/QJV_DB\": arquivo ou pasta inexistente.");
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
    const std::string folderProblem = CheckDataFolder("/srv/" + text + "/").problem;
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
