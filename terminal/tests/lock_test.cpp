// The main window and the data file's lock file: the start-up's report shown
// where it can be seen, a data path at the lock path, a long wait reported
// (its message closed with that wait only), and a wait that ends when the
// program is closed; each report also logged.
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "device/log.h"
#include "testing/log_reader.h"
#include "window_fixture.h"

namespace terminal_test {
namespace {

const std::string kRecords = "00aa,11bb,22,33cc,44\n55dd,66ee,,77ff,88\n";

// The device library's log, written at the level of the program's reports into
// a file of the test's own while this lives.
class ReportLog {
 public:
  explicit ReportLog(std::string path) : path_(std::move(path)) {
    started_ = Start_Log(path_, 100000000, 1000, Log_Level::Api_Result);
  }
  ~ReportLog() {
    if (started_) Stop_Log();
  }
  bool Started() const { return started_; }
  // How many lines hold `text`.
  int Count(const std::string& text) const {
    return Exists(path_) ? qjv_testing::LogCount(ReadFile(path_), text) : 0;
  }

 private:
  std::string path_;
  bool started_ = false;
};

TEST_F(WindowTest, TheStartUpsLockReportIsShownOnceTheProgramCanBeSeen) {
  Configure();
  WriteFile(LockFile(), "não é uma trava\n");
  const QString lock = QString::fromStdString(LockFile());
  const ReportLog log(dir / "serial_log");
  ASSERT_TRUE(log.Started());
  int starts = 0;
  for (const bool tray : {true, false}) {
    U_QJVL::BandejaDisponivel = [tray] { return tray; };
    Start();
    ++starts;
    EXPECT_EQ(log.Count(LockFile()), starts) << "logged once at every start, whatever shows it";
    const auto& shown = window->Baloes();
    ASSERT_GE(shown.size(), 2u) << tray;
    EXPECT_TRUE(shown[0].contains(QStringLiteral("Sistema iniciado"))) << "the icon is there first";
    EXPECT_TRUE(shown.back().contains(lock)) << shown.back().toStdString();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [&](const QString& b) { return b.contains(lock); }), 1);
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("AvisoTrava"));
    if (tray) {
      EXPECT_EQ(box, nullptr) << "the balloon says it";
    } else {
      ASSERT_NE(box, nullptr) << "no notification area: the shown window says it";
      EXPECT_TRUE(box->isVisible());
      EXPECT_TRUE(box->text().contains(lock));
    }
    window.reset();
  }
  EXPECT_EQ(ReadFile(LockFile()), "não é uma trava\n");
}

TEST_F(WindowTest, ADataPathAtTheLockPathIsAnErrorAndLosesNothing) {
  Configure();
  WriteFile(LockFile(), kRecords);
  WriteFile(kIni, DesktopIni(LockFile()));
  Start();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("o próprio banco de dados"))) << boxes[0].text.toStdString();
  EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(LockFile())));
  EXPECT_EQ(ReadFile(LockFile()), kRecords);
  // Going on, a rating is refused the same way and still loses nothing.
  window->GravaAvaliacao(4);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("o próprio banco de dados")));
  EXPECT_EQ(ReadFile(LockFile()), kRecords);
}

TEST_F(WindowTest, ALongWaitForTheLockIsShownOnceAndTheStoreGoesOn) {
  Configure();
  Start();
  U_QJVL::AvisoEsperaTrava = 200ms;
  const ReportLog log(dir / "serial_log");
  ASSERT_TRUE(log.Started());
  WriteFile(LockFile(), "");  // a lock nobody can judge
  const QString lock = QString::fromStdString(LockFile());
  int reports = 0;
  QTimer unblock;
  unblock.setSingleShot(true);
  QObject::connect(&unblock, &QTimer::timeout, [&] { std::filesystem::remove(LockFile()); });
  QObject::connect(window.get(), &TF_QJV::balloonShown, [&](const QString& text) {
    if (!text.contains(lock)) return;
    ++reports;
    unblock.start(500);
  });
  QTimer::singleShot(0, [&] {
    window->GravaAvaliacao(4);
    QCoreApplication::exit(0);
  });
  EXPECT_EQ(RunEventLoop(), 0);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(log.Count(LockFile()), 1) << "the wait is logged as well";
  EXPECT_EQ(Lines().size(), 1u);
}

// Where no balloon can be seen (no notification area, or the main window is
// shown and so the icon is not), a long wait shows a message over the window
// while the store still waits, and the rating is stored once the lock goes;
// the message goes with the wait.
TEST_F(WindowTest, ALongWaitWithoutABalloonIsShownInTheWindowAndTheStoreGoesOn) {
  Configure();
  const QString lock = QString::fromStdString(LockFile());
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "window shown beside a notification area" : "no notification area");
    U_QJVL::BandejaDisponivel = [tray] { return tray; };
    Start();
    if (tray) ui().PP_Restaurar->trigger();
    ASSERT_TRUE(window->isVisible());
    U_QJVL::AvisoEsperaTrava = 200ms;
    WriteFile(LockFile(), "");  // a lock nobody can judge
    const size_t before = Lines().size();
    int balloons = 0;
    QObject::connect(window.get(), &TF_QJV::balloonShown, [&](const QString& text) { balloons += text.contains(lock); });
    bool seenWhileWaiting = false;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* box = window->findChild<QMessageBox*>(QStringLiteral("AvisoTrava"));
      if (!box || !box->isVisible() || seenWhileWaiting) return;
      seenWhileWaiting = window->Gravando();
      EXPECT_FALSE(box->isModal());
      EXPECT_TRUE(box->text().contains(lock)) << box->text().toStdString();
      QTimer::singleShot(300, [&] { std::filesystem::remove(LockFile()); });
    });
    look.start();
    // Should no message show, the lock goes at last: the test fails, it does not hang.
    QTimer unblock;
    unblock.setSingleShot(true);
    QObject::connect(&unblock, &QTimer::timeout, [&] { std::filesystem::remove(LockFile()); });
    unblock.start(5000);
    QTimer::singleShot(0, [&] {
      window->GravaAvaliacao(4);
      QCoreApplication::exit(0);
    });
    EXPECT_EQ(RunEventLoop(), 0);
    EXPECT_TRUE(seenWhileWaiting) << "the message shows while the store waits";
    EXPECT_EQ(balloons, 0) << "no balloon where none is seen";
    EXPECT_EQ(Lines().size(), before + 1) << "stored once the lock went";
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("AvisoTrava"));
    EXPECT_TRUE(!box || !box->isVisible()) << "still says it waits: " << box->text().toStdString();
    window.reset();
  }
}

// The message over the window goes with the wait it reported, and only then.
// A store that fails after its reported wait closes it before the error box.
// A message that says something else stays: here the start-up's report, shown
// over the window while there was no notification area; one came later and
// the window went to it, so the wait had a balloon. (No other warning can take
// the message's place while a store waits: a second store does not start.)
TEST_F(WindowTest, TheWaitsMessageGoesWithThatWaitOnly) {
  const struct {
    const char* name;
    bool startUpWarning;  // the lock is there at the start, which names it over the window
    bool storeFails;      // the record key broken while the store waits
  } cases[] = {
      {"another warning over the window, the wait in a balloon", true, false},
      {"the store fails after its reported wait", false, true},
  };
  const QString lock = QString::fromStdString(LockFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure();
    if (c.startUpWarning) WriteFile(LockFile(), "não é uma trava\n");  // kept, named, then waited on
    U_QJVL::BandejaDisponivel = [] { return false; };
    Start();
    ASSERT_TRUE(window->isVisible());
    auto* startUpBox = window->findChild<QMessageBox*>(QStringLiteral("AvisoTrava"));
    QString startUpText;
    if (c.startUpWarning) {
      ASSERT_NE(startUpBox, nullptr);
      startUpText = startUpBox->text();
      U_QJVL::BandejaDisponivel = [] { return true; };
      ui().MMInimiza->trigger();
      ASSERT_TRUE(startUpBox->isVisible());
    } else {
      ASSERT_EQ(startUpBox, nullptr);
      WriteFile(LockFile(), "");  // a lock nobody can judge
    }
    U_QJVL::AvisoEsperaTrava = 200ms;
    const auto warnings = [&] {
      const auto& kept = window->Baloes();
      return std::count_if(kept.begin(), kept.end(), [&](const QString& w) { return w.contains(lock); });
    };
    const auto known = warnings();
    const size_t before = Lines().size();
    // Once the wait is reported (balloon or message), the lock goes.
    bool reported = false;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (reported || !window->Gravando() || warnings() == known) return;
      reported = true;
      if (c.storeFails) {
        std::string ini = DesktopIni(DataPath());
        ini.insert(ini.find("\n\n"), "\nChave=curta");
        WriteFile(kIni, ini);
      }
      std::filesystem::remove(LockFile());
    });
    look.start();
    // Should no report come, the lock goes at last: the test fails, it does not hang.
    QTimer unblock;
    unblock.setSingleShot(true);
    QObject::connect(&unblock, &QTimer::timeout, [&] { std::filesystem::remove(LockFile()); });
    unblock.start(5000);
    bool messageAtError = false;
    onBox = [&] {
      auto* box = window->findChild<QMessageBox*>(QStringLiteral("AvisoTrava"));
      messageAtError = box && box->isVisible();
    };
    boxes.clear();
    QTimer::singleShot(0, [&] {
      window->GravaAvaliacao(4);
      QCoreApplication::exit(0);
    });
    EXPECT_EQ(RunEventLoop(), 0);
    onBox = nullptr;
    EXPECT_TRUE(reported);
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("AvisoTrava"));
    if (c.storeFails) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("A avaliação não foi gravada"))) << boxes[0].text.toStdString();
      EXPECT_FALSE(messageAtError) << "the wait's message still shows beside the error";
      EXPECT_EQ(Lines().size(), before);
      EXPECT_TRUE(endCodes.empty());
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(Lines().size(), before + 1);
    }
    if (c.startUpWarning) {
      ASSERT_NE(box, nullptr) << "the start-up's warning went with the wait";
      EXPECT_TRUE(box->isVisible());
      EXPECT_EQ(box->text(), startUpText);
    } else {
      EXPECT_TRUE(!box || !box->isVisible()) << "still says it waits: " << box->text().toStdString();
    }
    window.reset();
  }
}

TEST_F(WindowTest, ClosingDuringALockWaitEndsTheProgramWithoutStoring) {
  Configure();
  const ReportLog log(dir / "serial_log");
  ASSERT_TRUE(log.Started());
  int closes = 0;
  for (const auto& close : ExitCommands()) {
    Start();
    WriteFile(LockFile(), "");
    bool returned = false;
    QTimer::singleShot(0, [&] {
      window->GravaAvaliacao(4);
      returned = true;
    });
    QTimer::singleShot(300, close);
    // Should the wait not end, the lock goes and the store would go on: the test fails, it does not hang.
    QTimer unblock;
    unblock.setSingleShot(true);
    QObject::connect(&unblock, &QTimer::timeout, [&] { std::filesystem::remove(LockFile()); });
    unblock.start(8000);
    EXPECT_EQ(RunEventLoop(), 0);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(window->Gravando());
    EXPECT_TRUE(Lines().empty()) << "the waiting rating is not stored";
    EXPECT_EQ(log.Count("Avaliação 4 não gravada"), ++closes) << "the lost rating is logged";
    EXPECT_EQ(ReadFile(LockFile()), "") << "the other program's lock stays";
    window.reset();
  }
}

TEST_F(WindowTest, AChosenFolderWithAControlByteIsRefused) {
  Configure();
  Start();
  const std::string folder = dir / "a\rb";  // exists: the save dialog accepts a name in it
  std::filesystem::create_directory(folder);
  const std::string before = ReadFile(kIni);
  U_QJVL::EscolheArquivo = [&](QWidget*, const QString&) { return QString::fromStdString(folder + "/QJV_DB"); };
  ui().MSaveDB->trigger();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(dir / "a\\rb/"))) << boxes[0].text.toStdString();
  EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("caractere de controle (código 13)")));
  EXPECT_EQ(ReadFile(kIni), before);
  EXPECT_FALSE(Exists(folder + "/QJV_DB"));
}

}  // namespace
}  // namespace terminal_test
