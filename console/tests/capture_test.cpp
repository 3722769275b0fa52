// QJV_C serving the emulated keypad: connect and disconnect lines, the enable
// and disable commands, the records it stores, the lock file shared with the
// desktop program, and the ends of the program while it serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_fixture.h"
#include "device/records.h"
#include "survey/data_file.h"
#include "survey/lock_file.h"
#include "survey/record.h"
#include "survey/record_writer.h"
#include "testing/folder_flock_holder.h"
#include "testing/gone_process.h"
#include "testing/keypad_emulator.h"
#include "testing/wait_until.h"

namespace console_test {
namespace {

const std::string kConnected = "->Teclado ZDK-40 Conectado\n";
const std::string kDisconnected = "->Teclado ZDK-40 Desconectado às ";
const std::string kMissing =
    "Não é possível acessar banco de dados \"QJV_DB\" o mesmo pode ter sido EXCLUÍDO ou "
    "CORROMPIDO! Para redefinir o Banco de dados digite: QJV_C -b\n";

std::string Now(const char* what) {
  const std::tm t = survey::LocalNow();
  return std::string(what) == "date" ? survey::DateText(t) : survey::TimeText(t);
}

class Capture : public ConsoleTest {
 protected:
  void SetUpInSandbox() override {
    ConsoleTest::SetUpInSandbox();
    if (HasFatalFailure()) return;
    Configure("Ana");
  }

  // Starts QJV_C on a variant of the libusb double and plugs one keypad in.
  void Start(const std::string& variant = QJV_LIBUSB_DOUBLE_DIR_COMPLETE) {
    const std::string socket = dir / "usb.sock";
    program = std::make_unique<Program>(std::vector<std::string>{}, std::string{},
                                        qjv_testing::Program_Environment(variant, socket));
    program->CloseInput();
    ASSERT_TRUE(program->WaitForOutput("Log de Teclado:\n")) << program->Output() << program->Errors();
    emulator = std::make_unique<qjv_testing::KeypadEmulator>(qjv_testing::UsbDouble::Remote(socket));
    keypad = &emulator->Attach();
  }

  void StartAndPlug(const std::string& variant = QJV_LIBUSB_DOUBLE_DIR_COMPLETE) {
    Start(variant);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(program->WaitForOutput(kConnected)) << program->Output() << program->Errors();
    ASSERT_TRUE(keypad->Wait_For(CMD_ENABLE));
  }

  void TearDownInSandbox() override {
    // Sanitizer builds of the program report on its standard error.
    if (program) {
      EXPECT_EQ(program->Errors().find("Sanitizer"), std::string::npos) << program->Errors();
    }
    ConsoleTest::TearDownInSandbox();
  }

  // Nothing but the program's own lines reached its two output streams: no
  // complaint of a helper command (ls, udevadm), no stray diagnostics.
  void ExpectOnlyOwnLines(const std::vector<std::string>& extra = {}) const {
    EXPECT_EQ(program->Errors(), "");
    std::vector<std::string> own = {
        std::string(70, '*'),
        std::string(10, '*') + " Software: Pesquisa de Satisfação Kelm Iniciado " + std::string(12, '*'),
        "Log de Teclado:", kConnected.substr(0, kConnected.size() - 1)};
    own.insert(own.end(), extra.begin(), extra.end());
    const std::regex disconnected(kDisconnected + "[0-9]{2}:[0-9]{2}");
    std::istringstream lines(program->Output());
    for (std::string line; std::getline(lines, line);) {
      const bool known = std::find(own.begin(), own.end(), line) != own.end() || std::regex_match(line, disconnected);
      EXPECT_TRUE(known) << "unexpected output line: " << line;
    }
  }

  std::vector<std::string> Lines() const { return survey::ReadDataLines(DataPath()); }

  bool WaitForRecords(size_t count, std::chrono::milliseconds deadline = kDeadline) const {
    return qjv_testing::WaitUntil([&] { return Exists(DataPath()) && Lines().size() >= count; }, deadline);
  }

  survey::SurveyRecord Record(const std::string& line) const {
    return survey::ReadRecordLine(survey::RecordKey(kIni), line);
  }

  // Destroyed in this order: the emulator unplugs while the program still runs.
  std::unique_ptr<Program> program;
  std::unique_ptr<qjv_testing::KeypadEmulator> emulator;
  qjv_testing::Keypad* keypad = nullptr;
};

TEST_F(Capture, KeysBecomeRecordsNewestFirstAndUnplugIsReported) {
  const std::string dateBefore = Now("date"), timeBefore = Now("time");
  StartAndPlug();
  if (HasFatalFailure()) return;
  EXPECT_EQ(program->Output().find(kConnected), program->Output().rfind(kConnected))
      << "one connect line";

  // Six keys queued at once: one is taken per poll; 0 and 7 store nothing. A
  // last 3 then shows that both were taken without a record.
  keypad->Send({4, 3, 2, 1, 0, 7});
  ASSERT_TRUE(WaitForRecords(4)) << program->Output() << program->Errors();
  keypad->Press(3);
  ASSERT_TRUE(WaitForRecords(5)) << program->Output() << program->Errors();
  std::this_thread::sleep_for(1500ms);  // a sixth record would show up by now
  const std::string dateAfter = Now("date"), timeAfter = Now("time");

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::string> texts = {"SATISFEITO", "MUITO INSATISFEITO", "INSATISFEITO",
                                          "SATISFEITO", "MUITO SATISFEITO"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("[0-9a-f]{20},[0-9a-f]{10},[0-9a-f]+,"
                                                      "[0-9a-f]+,[0-9a-f]{2}")))
        << lines[i];
    const survey::SurveyRecord r = Record(lines[i]);
    EXPECT_TRUE(r.DATA == dateBefore || r.DATA == dateAfter) << r.DATA;
    if (dateBefore == dateAfter) {
      EXPECT_GE(r.HORA, timeBefore);
      EXPECT_LE(r.HORA, timeAfter);
    }
    EXPECT_TRUE(std::regex_match(r.HORA, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]"))) << r.HORA;
    EXPECT_EQ(r.OPERA, "Ana");
    EXPECT_EQ(r.SENTI, texts[i]);
    EXPECT_EQ(r.QTD, "1");
  }
  EXPECT_EQ(ReadFile(DataPath()).back(), '\n');
  EXPECT_FALSE(Exists(LockFile()));

  const std::string unplugBefore = Now("time");
  emulator->Detach(*keypad);
  ASSERT_TRUE(program->WaitForOutput(kDisconnected)) << program->Output();
  const std::string unplugAfter = Now("time");
  std::smatch m;
  const std::string out = program->Output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(kDisconnected + "([0-9]{2}:[0-9]{2})\n")))
      << out;
  EXPECT_TRUE(m[1] == unplugBefore || m[1] == unplugAfter) << m[1];
  EXPECT_TRUE(program->Running());
  EXPECT_EQ(Lines().size(), 5u);

  // Plugged in again: connected and enabled again, and it stores again.
  keypad = &emulator->Attach();
  ASSERT_TRUE(program->WaitForOutput(kConnected, 2)) << program->Output();
  EXPECT_TRUE(keypad->Wait_For(CMD_ENABLE));
  keypad->Press(1);
  ASSERT_TRUE(WaitForRecords(6)) << program->Output();
  EXPECT_EQ(Record(Lines()[0]).SENTI, "MUITO INSATISFEITO");
  ExpectOnlyOwnLines();
}

TEST_F(Capture, PollingModeServesTheKeypadLikeHotPlug) {
  // A libusb without hot-plug functions: the library finds the keypad by polling.
  StartAndPlug(QJV_LIBUSB_DOUBLE_DIR_NO_HOTPLUG);
  if (HasFatalFailure()) return;
  keypad->Press(3);
  ASSERT_TRUE(WaitForRecords(1)) << program->Output();
  EXPECT_EQ(Record(Lines()[0]).SENTI, "SATISFEITO");
  emulator->Detach(*keypad);
  EXPECT_TRUE(program->WaitForOutput(kDisconnected)) << program->Output();
  ExpectOnlyOwnLines();
}

TEST_F(Capture, WithoutLibusbTheKeypadIsNeverSeen) {
  // A libusb that lacks required functions counts as not loaded.
  Start(QJV_LIBUSB_DOUBLE_DIR_MISSING_REQUIRED);
  if (HasFatalFailure()) return;
  keypad->Press(4);
  std::this_thread::sleep_for(3s);  // several polls: nothing may happen
  EXPECT_EQ(program->Output().find("->Teclado"), std::string::npos) << program->Output();
  EXPECT_EQ(keypad->Count(CMD_ENABLE), 0u);
  EXPECT_EQ(Lines().size(), 0u);
  EXPECT_TRUE(program->Running());
  ExpectOnlyOwnLines();
}

TEST_F(Capture, ALockFileOfTheOtherProgramHoldsTheStore) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  WriteFile(LockFile(), "");
  keypad->Press(4);
  std::this_thread::sleep_for(3s);  // several polls: the store must be waiting
  EXPECT_EQ(Lines().size(), 0u);
  std::filesystem::remove(LockFile());
  ASSERT_TRUE(WaitForRecords(1)) << program->Output();
  EXPECT_EQ(Record(Lines()[0]).SENTI, "MUITO SATISFEITO");
}

TEST_F(Capture, StaleLocksLeftAfterTheStartDoNotHoldTheStore) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    std::string lock;
    int key;
    const char* senti;
  };
  const Case cases[] = {
      {"a writer that died after the start", std::to_string(qjv_testing::GonePid()) + "\n", 4, "MUITO SATISFEITO"},
      // Written before a reboot by a writer whose id now belongs to init.
      {"a live process that is not its writer", "1 7 00000000-0000-0000-0000-000000000000\n", 3, "SATISFEITO"},
  };
  std::size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(LockFile(), c.lock);
    keypad->Press(c.key);
    ASSERT_TRUE(WaitForRecords(++stored)) << program->Output();
    EXPECT_EQ(Record(Lines()[0]).SENTI, c.senti);
  }
}

TEST_F(Capture, ALongWaitForTheLockIsNamedOnceWhileTheStoreWaits) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  std::filesystem::create_directory(LockFile());  // no lock it can judge or remove
  keypad->Press(4);
  const std::string line = "A gravação da avaliação espera há mais de 5 s pelo arquivo de trava \"" + LockFile() +
                           "\", que não é um arquivo comum.";
  EXPECT_TRUE(program->WaitForOutput(line)) << program->Output();
  EXPECT_EQ(Lines().size(), 0u);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(program->WaitForOutput(line, 2, 0ms)) << "once per wait: " << program->Output();
  std::filesystem::remove(LockFile());
  ASSERT_TRUE(WaitForRecords(1)) << program->Output();
}

TEST_F(Capture, ALongWaitForTheDataFoldersFlockIsNamed) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  qjv_testing::FolderFlockHolder holder(dir.path());
  ASSERT_TRUE(holder.held());
  keypad->Press(4);
  const std::string line = "A gravação da avaliação espera há mais de 5 s pela trava da pasta \"" + dir.path() +
                           "\", mantida pelo processo " + std::to_string(holder.pid()) +
                           " (flock). Ela será feita assim que essa trava for liberada.";
  EXPECT_TRUE(program->WaitForOutput(line)) << program->Output();
  EXPECT_EQ(Lines().size(), 0u);
  EXPECT_TRUE(holder.release());
  ASSERT_TRUE(WaitForRecords(1)) << program->Output();
}

TEST_F(Capture, AClosedOutputDoesNotEndTheCapture) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  program->CloseOutputAfterNextRead();
  // Connect and disconnect lines now go to a pipe nobody reads.
  emulator->Detach(*keypad);
  std::this_thread::sleep_for(1500ms);
  keypad = &emulator->Attach();
  ASSERT_TRUE(keypad->Wait_For(CMD_ENABLE));
  std::this_thread::sleep_for(1500ms);
  keypad->Press(3);
  ASSERT_TRUE(WaitForRecords(1)) << "the program: " << (program->Running() ? "runs" : "ended");
  EXPECT_TRUE(program->Running());
}

TEST_F(Capture, AnInvalidKeySetWhileRunningStoresNothing) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  WriteFile(kIni, "[DATABASE]\nCaminho=" + DataPath() + "\nChave=curta\n\n[IDENTIFY]\nOPERA=Ana\n");
  keypad->Press(4);
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  const std::string out = program->Output();
  EXPECT_NE(out.find("Avaliação não gravada: Chave de registro inválida [DATABASE] Chave em \"/etc/QJV.ini\""),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("curta"), std::string::npos) << "the key is not shown: " << out;
  EXPECT_EQ(ReadFile(DataPath()), "");
  EXPECT_FALSE(Exists(LockFile()));
}

TEST_F(Capture, DataFileDeletedWhileRunningEndsTheProgram) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  keypad->Clear_Received();
  std::filesystem::remove(DataPath());
  keypad->Press(2);
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_TRUE(keypad->Wait_For(CMD_DISABLE));
  const std::string out = program->Output();
  ASSERT_GE(out.size(), kMissing.size());
  EXPECT_EQ(out.substr(out.size() - kMissing.size()), kMissing);
  EXPECT_FALSE(Exists(DataPath())) << "no record, no new data file";
  // The shared record writer releases its lock before the program ends, so the
  // desktop program is not kept waiting until the next start.
  EXPECT_FALSE(Exists(LockFile()));
  ExpectOnlyOwnLines({kMissing.substr(0, kMissing.size() - 1)});
}

TEST_F(Capture, DataFileThatCannotBeReadEndsTheProgramSayingWhy) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  // A folder in the data file's place: it exists, but cannot be read as a file.
  std::filesystem::remove(DataPath());
  std::filesystem::create_directory(DataPath());
  keypad->Press(4);
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  const std::string out = program->Output();
  EXPECT_NE(out.find("Avaliação não gravada: Não foi possível abrir o arquivo (não é um arquivo comum) \"" +
                     DataPath() + "\": é uma pasta"),
            std::string::npos)
      << out;
  EXPECT_FALSE(Exists(LockFile()));
}

TEST_F(Capture, ConsoleAndASecondWriterLoseNoRecord) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  constexpr int kKeys = 8, kOther = 20;
  // The other program's writer: the same data file, the same lock file.
  std::thread other([&] {
    const survey::RecordWriterSetup setup = survey::DesktopWriterSetup();
    for (int i = 0; i < kOther; ++i)
      survey::GravaAvaliacao(1, "Outro " + std::to_string(i), "MUITO INSATISFEITO", setup);
  });
  for (int i = 0; i < kKeys; ++i) keypad->Press(4);
  other.join();
  ASSERT_TRUE(WaitForRecords(kKeys + kOther, 60s)) << Lines().size() << program->Output();
  std::this_thread::sleep_for(1500ms);

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kKeys + kOther));
  int console = 0, others = 0;
  for (const std::string& line : lines) {
    const survey::SurveyRecord r = Record(line);
    if (r.OPERA == "Ana" && r.SENTI == "MUITO SATISFEITO") ++console;
    if (r.OPERA.rfind("Outro ", 0) == 0 && r.SENTI == "MUITO INSATISFEITO") ++others;
  }
  EXPECT_EQ(console, kKeys);
  EXPECT_EQ(others, kOther);
  // The other writer's records keep their order among themselves.
  int expect = kOther - 1;
  for (const std::string& line : lines) {
    const survey::SurveyRecord r = Record(line);
    if (r.OPERA.rfind("Outro ", 0) == 0) {
      EXPECT_EQ(r.OPERA, "Outro " + std::to_string(expect--));
    }
  }
  ExpectOnlyOwnLines();
}

TEST_F(Capture, PathChangedWhileRunningTakesEffectOperatorChangeDoesNot) {
  StartAndPlug();
  if (HasFatalFailure()) return;
  std::filesystem::create_directory(dir / "novo");
  const std::string newData = dir / "novo/QJV_DB";
  EXPECT_EQ(RunProgram({"-b"}, "s\n" + (dir / "novo/") + "\n").code, 0);
  EXPECT_EQ(RunProgram({"-r"}, "s\nBia\n").code, 0);
  ASSERT_TRUE(Exists(newData));
  // The store takes the lock beside the new data file: one left in the old
  // folder holds nothing up.
  WriteFile(LockFile(), "");

  keypad->Press(2);
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (survey::ReadDataLines(newData).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  const std::vector<std::string> lines = survey::ReadDataLines(newData);
  ASSERT_EQ(lines.size(), 1u) << program->Output();
  EXPECT_EQ(Record(lines[0]).SENTI, "INSATISFEITO");
  EXPECT_EQ(Record(lines[0]).OPERA, "Ana") << "the operator is read once, at start-up";
  EXPECT_EQ(Lines().size(), 0u) << "the old data file is left alone";
  EXPECT_EQ(ReadFile(LockFile()), "");
  // The new folder's lock, held for the console's pause after the write, goes.
  while (Exists(dir / "novo/QJV_DBLock") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Exists(dir / "novo/QJV_DBLock"));
}

}  // namespace
}  // namespace console_test
