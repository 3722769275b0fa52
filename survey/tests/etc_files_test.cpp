// The functions' default paths are the real /etc files (run inside the sandbox).
#include <gtest/gtest.h>

#include <filesystem>

#include "survey/file_create.h"
#include "survey/ini_file.h"
#include "survey/operator_file.h"
#include "survey/record_writer.h"
#include "survey/tests/writer_fixture.h"
#include "testing/sandbox_guard.h"

namespace survey {
namespace {

using qjv_testing::ReadFile;
using qjv_testing::TempDir;

// Each test starts and ends without /etc/QJV.ini and /etc/Operador, so no result depends on files
// left by an earlier test; teardown reuses the same removals.
class EtcFiles : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    std::filesystem::remove("/etc/QJV.ini");
    std::filesystem::remove("/etc/Operador");
  }
  void TearDownInSandbox() override { SetUpInSandbox(); }
};

// A default file is written only where none exists: the desktop default is refused while the
// console one is present, and accepted once it is removed.
TEST_F(EtcFiles, ConsoleThenDesktopDefaults) {
  ASSERT_TRUE(CreateConsoleIni());
  EXPECT_EQ(ReadFile("/etc/QJV.ini"), ConsoleIniText());
  EXPECT_FALSE(CreateDesktopIni("/opt/qjv/"));
  std::filesystem::remove("/etc/QJV.ini");
  ASSERT_TRUE(CreateDesktopIni("/opt/qjv/"));
  EXPECT_EQ(ReadFile("/etc/QJV.ini"), DesktopIniText("/opt/qjv/"));
  EXPECT_TRUE(IsValidRecordKey(RecordKey(kConfigPath)));  // no Chave: the built-in key
}

TEST_F(EtcFiles, OperatorFileAtItsFixedPath) {
  ASSERT_TRUE(CriaArquivo(kOperatorPath));
  // The second add differs only in letter case and is refused, so the file keeps the single line
  // "Ana".
  EXPECT_TRUE(AddOperatorIfMissing("Ana", ConsoleOperatorLine("Ana")));
  EXPECT_FALSE(AddOperatorIfMissing("ANA", ConsoleOperatorLine("ANA")));
  EXPECT_EQ(ReadOperatorLines(), std::vector<std::string>{"Ana"});
}

TEST_F(EtcFiles, DesktopWriterReadsTheRealConfiguration) {
  TempDir dir;
  const std::string data = dir / "QJV_DB";
  // DesktopWriterSetup takes no path, so the store below must follow the Caminho written into the
  // file at kConfigPath.
  IniFile(kConfigPath).WriteString(kSectionDatabase, kKeyCaminho, data);
  CriaArquivoPasta(data, "");
  auto setup = DesktopWriterSetup();
  EXPECT_EQ(GravaAvaliacao(4, "Ana", kMuitoSatisfeito, setup), StoreResult::Stored);
  const auto lines = ReadDataLines(data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(testing::IsWholeRecord(lines[0], "Ana"));
}

}  // namespace
}  // namespace survey
