// The main window serving the emulated keypad: arrival and removal, the poll's
// balloons and labels, the rating display, one byte per tick, the records, the
// keypad switch's commands, and the stores that cannot go through.
#include <QLabel>
#include <filesystem>

#include "device/records.h"
#include "survey/lock_file.h"
#include "terminal/icons.h"
#include "terminal/u_sobre.h"
#include "testing/keypad_emulator.h"
#include "testing/wait_until.h"
#include "window_fixture.h"

namespace terminal_test {
namespace {

const QString kConectado = QStringLiteral("Teclado ZDK-40 Conectado");
const QString kDesconectado = QStringLiteral("Teclado ZDK-40 Desconectado");
const QString kAvaliacao = QStringLiteral("Você recebeu uma Avaliação");

class KeypadTest : public WindowTest {
 protected:
  void SetUpInSandbox() override {
    WindowTest::SetUpInSandbox();
    if (HasFatalFailure()) return;
    emulator = std::make_unique<qjv_testing::KeypadEmulator>(qjv_testing::UsbDouble::InProcess());
  }
  void TearDownInSandbox() override {
    // Unplugged while the window still runs, so its removal is seen.
    emulator.reset();
    WindowTest::TearDownInSandbox();
  }

  // Plugged in before the start: reported while the start-up registers.
  void PlugAndStart() {
    keypad = &emulator->Attach();
    Start();
    ASSERT_TRUE(WaitUntil([&] { return ui().L_Status->text() == "Conectado"; }));
    ASSERT_TRUE(keypad->Wait_For(CMD_ENABLE));
  }

  std::unique_ptr<qjv_testing::KeypadEmulator> emulator;
  qjv_testing::Keypad* keypad = nullptr;
};

TEST_F(KeypadTest, ArrivalRemovalAndArrivalAgain) {
  Configure();
  keypad = &emulator->Attach();
  Start();
  // The arrival came during the start-up: the port is known at once, while the
  // start balloon still reports what the poll has not seen yet.
  EXPECT_EQ(ui().L_Com->text(), QString::number(U_QJVL::Porta.load()));
  EXPECT_NE(ui().L_Com->text(), "?");
  EXPECT_TRUE(window->Baloes().back().endsWith(QStringLiteral("Status do teclado: Desconectado")));
  ASSERT_TRUE(WaitUntil([&] { return ui().L_Status->text() == "Conectado"; }));
  EXPECT_EQ(Balloons(kConectado), 1u);
  EXPECT_TRUE(keypad->Wait_For(CMD_ENABLE));

  keypad->Press(4);
  ASSERT_TRUE(WaitForRecords(1));
  ASSERT_EQ(ui().E_Nota->text(), "4");
  window->TIcon()->setIcon(QIcon());  // shows that the removal puts the idle picture back

  emulator->Detach(*keypad);
  // The removal callback (the library's thread) closes the port and then
  // forgets it; the poll that sees the port closed shows the port it finds.
  // Its timer is held (no event turned) until the callback has ended.
  ASSERT_TRUE(qjv_testing::WaitUntil([] { return U_QJVL::Porta.load() == -1; }));
  ASSERT_TRUE(WaitUntil([&] { return ui().L_Status->text() == "Desconectado"; }));
  EXPECT_EQ(Balloons(kDesconectado), 1u);
  EXPECT_EQ(ui().L_Com->text(), "-1");
  EXPECT_TRUE(ui().E_Nota->text().isEmpty());
  EXPECT_TRUE(ui().L_Smile->text().isEmpty());
  EXPECT_TRUE(ui().Image1->pixmap().isNull());
  EXPECT_FALSE(window->TIcon()->icon().isNull());

  // The keypad switch off: plugged in again it is still enabled.
  ui().MHabilita->trigger();
  ASSERT_FALSE(ui().MHabilita->isChecked());
  keypad = &emulator->Attach();
  ASSERT_TRUE(WaitUntil([&] { return ui().L_Status->text() == "Conectado"; }));
  EXPECT_EQ(Balloons(kConectado), 2u);
  EXPECT_TRUE(keypad->Wait_For(CMD_ENABLE));
  // The poll may see the port open before the arrival's announcement reaches
  // the window, which then shows its port.
  EXPECT_NE(U_QJVL::Porta.load(), -1);
  EXPECT_TRUE(WaitUntil([&] { return ui().L_Com->text() == QString::number(U_QJVL::Porta.load()); }))
      << ui().L_Com->text().toStdString();
}

TEST_F(KeypadTest, RatingDisplayOneByteATickAndTheRecords) {
  Configure();
  PlugAndStart();
  if (HasFatalFailure()) return;
  // The operator box edited, not saved: the records carry the edited text.
  ui().E_Operador->setText(QStringLiteral("Caixa 2"));

  struct Shown {
    QString nota, smile;
    QSize image;
  };
  std::vector<Shown> ticks;
  QObject::connect(window->Timer(), &QTimer::timeout, [&] {
    ticks.push_back({ui().E_Nota->text(), ui().L_Smile->text(),
                     ui().Image1->pixmap().isNull() ? QSize() : ui().Image1->pixmap().size()});
  });
  keypad->Send({4, 7, 3, 2, 1, 0, 7});
  ASSERT_TRUE(WaitForRecords(4));
  ASSERT_TRUE(WaitUntil([&] { return ticks.size() >= 12; }));

  const std::vector<Shown> expected = {
      {"4", "MUITO SATISFEITO", {64, 64}}, {"4", "MUITO SATISFEITO", {64, 64}},  // 7: nothing changes
      {"3", "SATISFEITO", {64, 64}},       {"2", "INSATISFEITO", {64, 63}},
      {"1", "MUITO INSATISFEITO", {64, 62}}, {"", "", {}},                        // 0 clears
      {"", "", {}},
  };
  // From the tick that read the first byte, one byte per tick.
  size_t first = 0;
  while (first < ticks.size() && ticks[first].nota.isEmpty()) ++first;
  ASSERT_LE(first + expected.size(), ticks.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("tick " + std::to_string(i));
    EXPECT_EQ(ticks[first + i].nota, expected[i].nota);
    EXPECT_EQ(ticks[first + i].smile, expected[i].smile);
    EXPECT_EQ(ticks[first + i].image, expected[i].image);
  }

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  const char* texts[] = {"MUITO INSATISFEITO", "INSATISFEITO", "SATISFEITO", "MUITO SATISFEITO"};
  const std::string today = survey::DateText(survey::LocalNow());
  for (size_t i = 0; i < 4; ++i) {
    const survey::SurveyRecord r = Record(lines[i]);
    EXPECT_EQ(r.SENTI, texts[i]);
    EXPECT_EQ(r.OPERA, "Caixa 2");
    EXPECT_EQ(r.QTD, "1");
    EXPECT_EQ(r.DATA.size(), 10u);
    EXPECT_EQ(r.HORA.size(), 5u);
    EXPECT_EQ(r.HORA.substr(2, 1), U_QJVL::SeparadorHora());
  }
  EXPECT_EQ(Balloons(kAvaliacao), 4u) << "the pop-up option is on";
  EXPECT_FALSE(Exists(LockFile()));
}

TEST_F(KeypadTest, NewRatingBalloonOnlyWhileThePopUpOptionIsOn) {
  Configure("1", "0");
  PlugAndStart();
  if (HasFatalFailure()) return;
  keypad->Press(3);
  ASSERT_TRUE(WaitForRecords(1));
  EXPECT_EQ(Balloons(kAvaliacao), 0u);
  ui().ppMMessag->trigger();
  keypad->Press(2);
  ASSERT_TRUE(WaitForRecords(2));
  EXPECT_EQ(Balloons(kAvaliacao), 1u);
  EXPECT_EQ(Balloons(kConectado), 1u) << "connection balloons come whatever the option";
}

TEST_F(KeypadTest, KeypadSwitchSendsDisableAndEnable) {
  Configure();
  PlugAndStart();
  if (HasFatalFailure()) return;
  keypad->Clear_Received();
  ui().MHabilita->trigger();  // ticked at start: off
  ASSERT_TRUE(keypad->Wait_For(CMD_DISABLE));
  ui().ppMHabilita->trigger();  // on again
  ASSERT_TRUE(keypad->Wait_For(CMD_ENABLE));
  EXPECT_EQ(keypad->Received(), (std::vector<uint8_t>{CMD_DISABLE, CMD_ENABLE}));
}

TEST_F(KeypadTest, DataFileDeletedEndsTheProgramAfterItsMessageAndNeverStoresTwice) {
  Configure();
  PlugAndStart();
  if (HasFatalFailure()) return;
  std::filesystem::remove(DataPath());
  // While the box is open more keys come and the event loop turns: no second
  // store may start (it would show a second box, or wait on a lock).
  bool storingWhileOpen = false;
  onBox = [&] {
    keypad->Send({3, 2});
    WaitUntil([] { return false; }, 1500ms);
    storingWhileOpen = window->Gravando();
  };
  keypad->Press(4);
  ASSERT_TRUE(WaitUntil([&] { return !endCodes.empty(); }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, QStringLiteral("Error Access - Banco de Dados"));
  EXPECT_EQ(boxes[0].text,
            QStringLiteral("Não é possível acessar banco de dados \"QJV_DB\" o mesmo pode ter sido EXCLUÍDO ou "
                           "CORROMPIDO!          Reinicie o software QJV para criar um NOVO"));
  EXPECT_EQ(endCodes, std::vector<int>{0});
  EXPECT_TRUE(storingWhileOpen) << "the first store is still the one running";
  EXPECT_FALSE(Exists(DataPath())) << "nothing stored, no data file made";
  EXPECT_FALSE(Exists(LockFile()));
}

TEST_F(KeypadTest, ALockHeldByTheOtherProgramKeepsTheWindowAliveAndTheStoreWaiting) {
  Configure();
  PlugAndStart();
  if (HasFatalFailure()) return;
  WriteFile(LockFile(), "");
  // During the wait the window answers its menus, and no second store starts.
  // The steps follow the window's state (the store waiting, then the about
  // box open), looked at between the waiting store's turns of the event loop.
  bool checked = false;
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!window->Gravando()) return;
    if (window->AboutBoxes().empty()) {
      ui().MM_Sobre->trigger();
      return;
    }
    look.stop();
    EXPECT_EQ(window->AboutBoxes().size(), 1u);
    EXPECT_EQ(ReadFile(DataPath()), "");
    checked = true;
    std::filesystem::remove(LockFile());
  });
  look.start();
  keypad->Send({4, 3});
  ASSERT_TRUE(WaitForRecords(2));
  EXPECT_TRUE(checked);
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(Record(lines[0]).SENTI, "SATISFEITO");
  EXPECT_EQ(Record(lines[1]).SENTI, "MUITO SATISFEITO");
  EXPECT_FALSE(Exists(LockFile()));
}

TEST_F(KeypadTest, AStoreThatFailsIsShownAndTheKeypadIsStillServed) {
  Configure();
  PlugAndStart();
  if (HasFatalFailure()) return;
  // A data "file" that cannot be rewritten.
  std::filesystem::remove(DataPath());
  std::filesystem::create_directory(DataPath());
  keypad->Press(4);
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }));
  EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(DataPath()))) << boxes[0].text.toStdString();
  EXPECT_TRUE(endCodes.empty());
  ASSERT_TRUE(WaitUntil([&] { return !window->Gravando(); }));
  EXPECT_FALSE(Exists(LockFile()));

  std::filesystem::remove(DataPath());
  WriteFile(DataPath(), "");
  keypad->Press(1);
  ASSERT_TRUE(WaitForRecords(1));
  EXPECT_EQ(Record(Lines()[0]).SENTI, "MUITO INSATISFEITO");
  EXPECT_EQ(boxes.size(), 1u);
}

}  // namespace
}  // namespace terminal_test
