// QJV_C's command line: the option check, the dispatch order, the help screen
// and the options that show or reset the data-file path and the operator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "console_fixture.h"

namespace console_test {
namespace {

// Each starred line is 72 characters wide: 29+10+33 on the first and 24+22+26 on the second. There
// Ç and Ã count as one character each, though UTF-8 gives each two bytes, so that line is 74
// bytes.
const std::string kHelp =
    std::string(29, '*') + "!!!HELP!!!" + std::string(33, '*') + "\n" +
    std::string(24, '*') + "PESQUISA DE SATISFAÇÃO" + std::string(26, '*') + "\n" +
    "Utilize: QJV_C\n"
    "-h             ->Acesso ao Help\n"
    "-f             ->Retorna o caminho salvo do Banco de Dados \n"
    "-o             ->Retorna o Operador/Caixa salvo \n"
    "-b             ->Redefine o caminho do Banco de Dados \n"
    "-r             ->Redefine o registro de Operador/Caixa \n" +
    std::string(72, '*') + "\n";

// The survey prints this with a newline when it starts; GroupsAndWordsMatchNoOptionSoTheSurveyRuns
// looks for it to tell that the survey ran instead of an option.
const std::string kBannerLine = std::string(10, '*') +
                                " Software: Pesquisa de Satisfação Kelm Iniciado " +
                                std::string(12, '*');

// The prompts end without a newline and the piped answers are never echoed. So each expected
// output is the prompts joined back to back with whatever the program prints next.
const std::string kAskB =
    "Ao Criar um novo Banco de Dados voce perde as informações anteriores! Deseja proseguir? "
    "[s/n]: ";
const std::string kAskFolder =
    "Escolha o caminho desejado para gravação do banco de dados (Ex: /home/user01/Documentos.../ "
    ") Termine com '/'\nDigite o caminho: ";
const std::string kAskR = "Essa Opção altera o registro de Operador/Caixa! Deseja proseguir? [s/n]: ";
const std::string kAskOperator = "Digite o novo Operador/Caixa: ";
// Printed after a refused confirmation, for -b and -r alike.
const std::string kCancelled = "Operação Cancelada\n";

// The two-line error report as the console prints it, with the fixed 00000000 address and a final
// newline.
std::string Report(const std::string& message) {
  return "Exception at 00000000: Exception:\n" + message + "\n";
}

using Options = ConsoleTest;

// Help is checked before every other option. With -o, or with -r -b -f, before it, only the help
// screen is printed, with exit code 0 and nothing on standard error.
TEST_F(Options, HelpScreenTextAndLineWidths) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"-o", "-h"}, {"-r", "-b", "-f", "-h"}}) {
    const Result r = RunProgram(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHelp) << "arguments " << testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << "arguments " << testing::PrintToString(args);
  }
  EXPECT_FALSE(Exists(kIni)) << "help must not create the configuration file";
}

// Errors in the options leave exit code 0 and go to standard output. Positions count every
// argument from 1, words included, so in extra -h -h: the bad ':' is at position 3. Inside a group
// the unknown letter is named, so -hq blames q. Only the first bad argument is reported.
TEST_F(Options, InvalidOptionsGiveTheTwoLineReport) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string longName(300, 'a');
  // The prefix before the name is 34 + 31 = 65 bytes, so 190 of the 300 ASCII letters fit in 255
  // bytes. The closing quote and the stop are cut off with the rest.
  const std::string longReport =
      ("Exception at 00000000: Exception:\nInvalid option at position 1: \"" + longName)
          .substr(0, 255) + "\n";
  const std::vector<Case> cases = {
      {{"-x"}, Report("Invalid option at position 1: \"x\".")},
      {{"-f", "-hq"}, Report("Invalid option at position 2: \"q\".")},
      {{"--help=1"}, Report("Option at position 1 does not allow an argument: help.")},
      {{"--help="}, Report("Option at position 1 does not allow an argument: help.")},
      {{"--HELP"}, Report("Invalid option at position 1: \"HELP\".")},
      {{"-H"}, Report("Invalid option at position 1: \"H\".")},
      {{"-"}, Report("Invalid option at position 1: \"-\".")},
      {{"--"}, Report("Invalid option at position 1: \"\".")},
      {{"extra", "-h", "-h:"}, Report("Invalid option at position 3: \":\".")},
      {{"-x", "-y"}, Report("Invalid option at position 1: \"x\".")},
      {{"--" + longName}, longReport},
  };
  for (const Case& c : cases) {
    const Result r = RunProgram(c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out) << "arguments " << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << "arguments " << testing::PrintToString(c.args);
  }
}

TEST_F(Options, ALongReportIsCutBetweenCharactersAndLoggedWhole) {
  // "Invalid option at position 1: \"" and the name: the cut falls inside the
  // second byte of an "ã" of the name.
  const std::string name = std::string(187, 'a') + "ção";
  // A fresh working folder, because with QZ_LOG set the log is written there and must hold only
  // this run.
  TempDir work;
  const Result r = RunProgram({"--" + name}, "", work.path(), {"QZ_LOG=1"});
  EXPECT_EQ(r.code, 0);
  // 65 bytes of prefix plus 187 letters and the two-byte ç make 254. The ã would take bytes 255
  // and 256, so it is dropped whole and the line ends at ç.
  EXPECT_EQ(r.out, "Exception at 00000000: Exception:\nInvalid option at position 1: \"" +
                       std::string(187, 'a') + "ç\n");
  // The log keeps the message uncut, closing quote included.
  EXPECT_NE(ReadFile(work / "serial_log").find("Invalid option at position 1: \"" + name + "\""), std::string::npos)
      << ReadFile(work / "serial_log");
}

// These mixes show the dispatch order: -f wins over -o and -b, -o wins over -r, and a plain word
// beside an option is ignored. With -r -b in NewDataFolderOrCancel the -b question comes, so -b is
// checked before -r.
TEST_F(Options, ShowPathAndOperatorWhateverTheOrder) {
  Configure("Ana");
  const std::string path = "Banco de dados salvo em: " + DataPath() + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{{{"-f"}, path},
                                         {{"-o", "-f"}, path},
                                         {{"-f", "extra"}, path},
                                         {{"extra", "-b", "-f"}, path},
                                         {{"-o"}, "Operador/Caixa: Ana\n"},
                                         {{"-r", "-o"}, "Operador/Caixa: Ana\n"}}) {
    const Result r = RunProgram(c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out) << "arguments " << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << "arguments " << testing::PrintToString(c.args);
  }
}

TEST_F(Options, ShowValuesNotChosenYetAndWithoutConfiguration) {
  // With no configuration file the values print empty, and reading them does not create the file.
  EXPECT_EQ(RunProgram({"-f"}).out, "Banco de dados salvo em: \n");
  EXPECT_EQ(RunProgram({"-o"}).out, "Operador/Caixa: \n");
  EXPECT_FALSE(Exists(kIni));

  // A stored placeholder is printed as it stands.
  WriteFile(kIni, ConsoleIni("Não Informado", "Não Informado"));
  EXPECT_EQ(RunProgram({"-f"}).out, "Banco de dados salvo em: Não Informado\n");
  EXPECT_EQ(RunProgram({"-o"}).out, "Operador/Caixa: Não Informado\n");
}

TEST_F(Options, NewDataFolderOrCancel) {
  Configure("Ana");
  const std::string before = ReadFile(kIni);
  std::filesystem::create_directory(dir / "novo");
  std::filesystem::create_directories(dir / "w/sub");
  const std::string folder = dir / "novo";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string caminho;  // empty: configuration unchanged
  };
  // Here sim and s go on, while S, an empty line and end of input cancel. A folder without a final
  // '/' is joined as it is, so novo plus QJV_DB gives novoQJV_DB beside it in dir.
  const std::vector<Case> cases = {
      {{"-b"}, "n\n", kAskB + kCancelled, ""},
      {{"-b"}, "S\n", kAskB + kCancelled, ""},
      {{"-b"}, "", kAskB + kCancelled, ""},
      {{"-b"}, "\n", kAskB + kCancelled, ""},
      {{"-b"}, "sim\n" + folder + "/\n", kAskB + kAskFolder, folder + "/QJV_DB"},
      {{"-r", "-b"}, "s\n" + folder + "\n", kAskB + kAskFolder, folder + "QJV_DB"},
      // Blanks at the ends are not kept; a relative folder is stored made
      // absolute against the folder the program runs in.
      {{"-b"}, "s\n  " + folder + "/  \n", kAskB + kAskFolder, folder + "/QJV_DB"},
      {{"-b"}, "s\n sub/\n", kAskB + kAskFolder, dir / "w/sub/QJV_DB"},
      // End of input, or an empty answer (a data file relative to whichever
      // folder a program runs in), at the folder question: nothing changes.
      {{"-b"}, "s\n", kAskB + kAskFolder + "\nFim da entrada sem resposta: o banco de dados continua como estava.\n",
       ""},
      {{"-b"}, "s\n\n",
       kAskB + kAskFolder +
           "Caminho recusado: a resposta está vazia; digite a pasta do banco de dados, terminada com '/' "
           "(Ex: /home/user01/Documentos/). O banco de dados continua como estava.\n",
       ""},
      {{"-b"}, "s\n   \n",
       kAskB + kAskFolder +
           "Caminho recusado: a resposta está vazia; digite a pasta do banco de dados, terminada com '/' "
           "(Ex: /home/user01/Documentos/). O banco de dados continua como estava.\n",
       ""},
  };
  for (const Case& c : cases) {
    // Restored each time, since every accepted case rewrites Caminho.
    WriteFile(kIni, before);
    // Run from dir/w, so the relative answer sub/ resolves to dir/w/sub. A data file made relative
    // to this folder would show up at dir/w/QJV_DB.
    const Result r = RunProgram(c.args, c.input, dir / "w");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out) << "input " << testing::PrintToString(c.input);
    EXPECT_EQ(r.err, "") << "input " << testing::PrintToString(c.input);
    if (c.caminho.empty()) {
      EXPECT_EQ(ReadFile(kIni), before);
      EXPECT_FALSE(Exists(dir / "w/QJV_DB"));
    } else {
      EXPECT_EQ(ReadFile(kIni), ConsoleIni(c.caminho, "Ana"));
      EXPECT_TRUE(Exists(c.caminho)) << c.caminho;
      // A new data file is created empty.
      EXPECT_EQ(ReadFile(c.caminho), "");
      // Shown as stored, from any folder.
      EXPECT_EQ(RunProgram({"-f"}).out, "Banco de dados salvo em: " + c.caminho + "\n");
      // Removed so a later case that expects a new empty file does not find this one.
      std::filesystem::remove(c.caminho);
    }
  }
}

// Choosing a folder that already holds a data file keeps its records instead of emptying it; only
// Caminho changes.
TEST_F(Options, NewDataFolderKeepsAnExistingDataFile) {
  Configure("Ana");
  std::filesystem::create_directory(dir / "old");
  const std::string records = "0102,0304,,0506,07\nabcd,ef,,01,02\n";
  WriteFile(dir / "old/QJV_DB", records);
  const Result r = RunProgram({"-b"}, "s\n" + (dir / "old/") + "\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(dir / "old/QJV_DB"), records);
  EXPECT_EQ(ReadFile(kIni), ConsoleIni(dir / "old/QJV_DB", "Ana"));
}

TEST_F(Options, NewDataFolderWhereTheFileCannotBeMadeSaysWhyAndKeepsThePath) {
  Configure("Ana");
  const std::string before = ReadFile(kIni);
  std::filesystem::create_directories(dir / "taken/QJV_DB");  // a folder in the data file's place
  struct Case {
    std::string folder;
    std::string reason;
  };
  // Each failure names the file and the reason. The stored path stays, and the missing folder is
  // not created by the attempt.
  for (const Case& c : {Case{dir / "absent/", "arquivo ou pasta inexistente"}, Case{dir / "taken/", "é uma pasta"}}) {
    const Result r = RunProgram({"-b"}, "s\n" + c.folder + "\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kAskB + kAskFolder + "Não foi possível criar o arquivo de dados \"" + c.folder + "QJV_DB\": " +
                         c.reason + ". O banco de dados continua como estava.\n");
    EXPECT_EQ(ReadFile(kIni), before) << c.folder;
  }
  EXPECT_FALSE(Exists(dir / "absent"));
}

// Control bytes in the folder are refused before anything is made. The path is shown with the byte
// written as an escape such as \r, \0 or \x01. No QJV_DB appears in the CR folder, and the current
// data file keeps its records.
TEST_F(Options, NewDataFolderWithAControlByteIsRefusedAndNothingChanges) {
  using namespace std::string_literals;
  const std::string records = "00aa,11bb,22,33cc,44\n55dd,66ee,,77ff,88\n";
  Configure("Ana", records);
  std::filesystem::create_directories(dir / "a\rb");  // an existing folder with a CR in its name
  const std::string before = ReadFile(kIni);
  struct Case {
    std::string folder;
    std::string shown;
  };
  const Case cases[] = {
      {dir / "a\rb/", dir / "a\\rb/"},
      {DataPath() + "\0/"s, DataPath() + "\\0/"},  // would make the data file its own lock file
      {dir / "x\x01/", dir / "x\\x01/"},
  };
  for (const Case& c : cases) {
    const Result r = RunProgram({"-b"}, "s\n" + c.folder + "\n");
    EXPECT_EQ(r.code, 0);
    // rfind at position 0 checks that the output starts with this text; the rest of the refusal,
    // after the byte, is not compared here.
    EXPECT_EQ(r.out.rfind(kAskB + kAskFolder + "Caminho recusado: \"" + c.shown + "\" contém um caractere de controle", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("O banco de dados continua como estava.\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(kIni), before);
  }
  EXPECT_FALSE(Exists(dir / "a\rb/QJV_DB"));
  EXPECT_EQ(ReadFile(DataPath()), records);
}

// Without a configuration file, -b still makes the data file in the folder but writes no
// configuration.
TEST_F(Options, NewDataFolderWithoutConfigurationCreatesOnlyTheDataFile) {
  const Result r = RunProgram({"-b"}, "s\n" + dir.path() + "/\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kAskB + kAskFolder);
  EXPECT_TRUE(Exists(DataPath()));
  EXPECT_FALSE(Exists(kIni));
}

// The new operator goes on the first line of the operator file and into OPERA. A name already
// listed in other letter case is not listed again, but it is still stored as typed. A refusal
// reports the byte's code and its 1-based position, 13 at 3 in ab\rcd.
TEST_F(Options, NewOperator) {
  struct Case {
    std::string input;
    std::string out;
    std::string operators;  // the operator file afterwards
    std::string opera;      // OPERA afterwards
  };
  const std::string list = "Ana\nBia\n";
  const std::vector<Case> cases = {
      {"s\nana\n", kAskR + kAskOperator, list, "ana"},  // listed in other letter case
      {"s\nCaio\n", kAskR + kAskOperator, "Caio\n" + list, "Caio"},
      {"s\nSilva, \"Zé\"\n", kAskR + kAskOperator, "Silva, \"Zé\"\n" + list, "Silva, \"Zé\""},
      {"s\n\n", kAskR + kAskOperator, "\n" + list, ""},  // an empty line: empty operator
      {"s\n", kAskR + kAskOperator + "\nFim da entrada sem resposta: o Operador/Caixa continua como estava.\n",
       list, "Ana"},
      {"s\nAna Maria\n", kAskR + kAskOperator, "Ana Maria\n" + list, "Ana Maria"},  // a blank is no control byte
      // Blanks at the ends are not kept: the operator file says what OPERA gives back.
      {"s\n  cx  \n", kAskR + kAskOperator, "cx\n" + list, "cx"},
      {"s\n   \n", kAskR + kAskOperator, "\n" + list, ""},
      // A control byte would list one operator and store another as OPERA.
      {"s\nab\rcd\n",
       kAskR + kAskOperator +
           "Operador/Caixa recusado: \"ab\\rcd\" contém um caractere de controle (código 13) na posição 3; "
           "digite um Operador/Caixa sem caracteres de controle. O Operador/Caixa continua como estava.\n",
       list, "Ana"},
      {"s\nab\x1f\n", "", list, "Ana"},
      {"s\nab\x7f\n", "", list, "Ana"},
      {"n\nCaio\n", kAskR + kCancelled, list, "Ana"},
      {"", kAskR + kCancelled, list, "Ana"},
  };
  for (const Case& c : cases) {
    // Configure resets OPERA to Ana; then the operator file is replaced by the two-name list each
    // case starts from.
    Configure("Ana");
    WriteFile(kOperador, list);
    const Result r = RunProgram({"-r"}, c.input);
    EXPECT_EQ(r.code, 0);
    // An empty expected output means only the refusal phrase is checked, as in the cases with \x1f
    // and \x7f.
    if (c.out.empty()) {
      EXPECT_NE(r.out.find("Operador/Caixa recusado: "), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << "input " << testing::PrintToString(c.input);
    }
    EXPECT_EQ(r.err, "") << "input " << testing::PrintToString(c.input);
    EXPECT_EQ(ReadFile(kOperador), c.operators) << "input " << testing::PrintToString(c.input);
    EXPECT_EQ(ReadFile(kIni), ConsoleIni(DataPath(), c.opera));
  }
}

// Without a configuration file the new name is only added to the top of the operator file.
TEST_F(Options, NewOperatorWithoutConfigurationOnlyListsIt) {
  WriteFile(kOperador, "Ana\n");
  const Result r = RunProgram({"-r"}, "s\nBia\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(kOperador), "Bia\nAna\n");
  EXPECT_FALSE(Exists(kIni));
}

// A missing operator file ends -r in the error report, which names /etc/Operador and ends with a
// stop. The file is not recreated and OPERA stays.
TEST_F(Options, NewOperatorWithoutOperatorFileReportsTheError) {
  Configure("Ana");
  std::remove(kOperador);
  const std::string before = ReadFile(kIni);
  const Result r = RunProgram({"-r"}, "s\nBia\n");
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.out.rfind(kAskR + kAskOperator + "Exception at 00000000: ", 0), 0u) << r.out;
  // The report begins right after the two prompts, which hold no newline.
  const std::string report = r.out.substr(kAskR.size() + kAskOperator.size());
  EXPECT_NE(report.find(":\n"), std::string::npos) << report;
  EXPECT_NE(report.find("/etc/Operador"), std::string::npos) << report;
  EXPECT_EQ(report.back(), '\n');
  EXPECT_EQ(report[report.size() - 2], '.');
  EXPECT_FALSE(Exists(kOperador));
  EXPECT_EQ(ReadFile(kIni), before);
}

// When the configuration file cannot be written, the operator file is left untouched too, so the
// list does not gain a name that OPERA lacks. The report quotes the configuration path.
TEST_F(Options, NewOperatorRefusedByTheConfigurationChangesNeitherFile) {
  struct stat etc{};
  ASSERT_EQ(::stat("/etc", &etc), 0);
  const std::string config = ConsoleIni(DataPath(), "Ana");
  const std::string elsewhere = dir / "QJV.ini";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a folder at its name", [] { std::filesystem::create_directory(kIni); }},
      {"another user's link in a sticky folder writable by all",
       [&] {
         WriteFile(elsewhere, config);
         ASSERT_EQ(::chmod("/etc", 01777), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), kIni), 0);
         // lchown changes the owner of the link itself, not of the file it points to, giving the
         // link an owner other than the test.
         ASSERT_EQ(::lchown(kIni, 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(DataPath(), "");
    WriteFile(kOperador, "Ana\n");
    c.make();
    const Result r = RunProgram({"-r"}, "s\nBia\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind(kAskR + kAskOperator + "Exception at 00000000: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"/etc/QJV.ini\""), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(kOperador), "Ana\n");
    if (Exists(elsewhere)) {
      EXPECT_EQ(ReadFile(elsewhere), config);
    }
    // After each case the file is removed and the mode of /etc is restored. The 07777 mask keeps
    // the permission and sticky bits that chmod takes.
    std::filesystem::remove(kIni);
    ::chmod("/etc", etc.st_mode & 07777);
  }
}

// When no option matches, the survey runs; here that means no arguments, a word, an empty
// argument, or a group such as -hf or -ff. It prints the banner and the keyboard log heading, and
// it is still running after its input is closed.
TEST_F(Options, GroupsAndWordsMatchNoOptionSoTheSurveyRuns) {
  Configure("Ana");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"extra"}, {"-hf"}, {"-ff"}, {"-,"}, {""}}) {
    Program p(args);
    p.CloseInput();
    EXPECT_TRUE(p.WaitForOutput("Log de Teclado:\n"))
        << "arguments " << testing::PrintToString(args) << "; output:\n" << p.Output();
    EXPECT_NE(p.Output().find(kBannerLine + "\n"), std::string::npos);
    EXPECT_TRUE(p.Running());
  }
}

// The device library starts before any option is looked at, even for help, a cancelled question or
// an invalid option.
TEST_F(Options, EveryPathStartsTheDeviceLibraryFirst) {
  Configure("Ana");
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  for (const Case& c : std::vector<Case>{{{"-h"}, ""},
                                         {{"-f"}, ""},
                                         {{"-o"}, ""},
                                         {{"-b"}, "n\n"},
                                         {{"-r"}, "n\n"},
                                         {{"-x"}, ""}}) {
    TempDir work;
    const Result r = RunProgram(c.args, c.input, work.path(), {"QZ_LOG=2"});
    EXPECT_EQ(r.code, 0);
    // The library's start-up writes its log in the working folder when QZ_LOG is set.
    EXPECT_NE(ReadFile(work / "serial_log").find("First_USB = "), std::string::npos)
        << "arguments " << testing::PrintToString(c.args);
  }
}

TEST_F(Options, TheLogDatesItsLinesInTheLocaleOfTheEnvironment) {
  // Brazilian Portuguese: day/month/four-digit year; the C locale would give
  // month/day/two-digit year.
  TempDir work;
  const Result r = RunProgram({"-h"}, "", work.path(), {"QZ_LOG=2", "LC_ALL=pt_BR.UTF-8"});
  EXPECT_EQ(r.code, 0);
  const std::string log = ReadFile(work / "serial_log");
  // Each log line is the date, a dash, the time, a dash and the text; here the text is the
  // start-up line First_USB = 1.
  const std::regex dated(R"(^\d\d/\d\d/\d{4}-\d\d:\d\d:\d\d-First_USB = 1$)");
  std::istringstream lines(log);
  bool found = false;
  for (std::string line; std::getline(lines, line);) found |= std::regex_match(line, dated);
  EXPECT_TRUE(found) << log;
}

TEST_F(Options, ALibraryStartUpThatFailsStopsTheProgramBeforeAnyOption) {
  // The log cannot be opened: a folder stands in its place.
  TempDir work;
  std::filesystem::create_directory(work / "serial_log");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"-x"}, {}}) {
    const Result r = RunProgram(args, "", work.path(), {"QZ_LOG=2"});
    // Exit code 1, nothing on standard output, and the error on standard error naming the log
    // path; no configuration file is made.
    EXPECT_EQ(r.code, 1) << "arguments " << testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << "arguments " << testing::PrintToString(args);
    EXPECT_NE(r.err.find(work / "serial_log"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(Exists(kIni));
}

}  // namespace
}  // namespace console_test
