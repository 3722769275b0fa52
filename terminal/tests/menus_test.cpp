// The menu commands: option toggles in either menu, the data-folder choice,
// the about boxes, the manual, minimise, restore and the exit commands; the
// operator save.
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "survey/data_path.h"
#include "survey/ini_file.h"
#include "reports/tf_relat.h"
#include "terminal/qt_translations.h"
#include "terminal/u_sobre.h"
#include "ui_about_box.h"
#include "window_fixture.h"

namespace terminal_test {
namespace {

std::string Menus(const std::string& key) {
  return survey::IniFile(kIni).ReadString(survey::kSectionMenus, key, "<missing>");
}

TEST_F(WindowTest, OptionTogglesKeepBothMenusAndTheFileEqual) {
  Configure("1", "0", "0");
  Start();
  struct Case {
    QAction* clicked;
    QAction* twin;
    const char* key;
  };
  const Case cases[] = {
      {ui().MAnima, ui().ppMAnima, "Anima"},         {ui().ppMAnima, ui().MAnima, "Anima"},
      {ui().MMessage, ui().ppMMessag, "Messag"},     {ui().ppMMessag, ui().MMessage, "Messag"},
      {ui().MHabilita, ui().ppMHabilita, "Scroll"},  {ui().ppMHabilita, ui().MHabilita, "Scroll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clicked->objectName().toStdString());
    const bool before = c.clicked->isChecked();
    c.clicked->trigger();
    EXPECT_EQ(c.clicked->isChecked(), !before);
    EXPECT_EQ(c.twin->isChecked(), !before);
    EXPECT_EQ(Menus(c.key), before ? "0" : "1");
    c.clicked->trigger();  // twice: back where it was
    EXPECT_EQ(c.clicked->isChecked(), before);
    EXPECT_EQ(c.twin->isChecked(), before);
    EXPECT_EQ(Menus(c.key), before ? "1" : "0");
  }
}

// /etc/QJV.ini replaced by a folder: it can be neither read nor written. The
// error is shown and both items keep the state the file last stored.
TEST_F(WindowTest, AnOptionThatCannotBeStoredKeepsTheStoredTickInBothMenus) {
  Configure("1", "0", "0");
  Start();
  std::filesystem::remove(kIni);
  std::filesystem::create_directory(kIni);
  const std::pair<QAction*, QAction*> cases[] = {
      {ui().MAnima, ui().ppMAnima},       {ui().ppMAnima, ui().MAnima},
      {ui().MMessage, ui().ppMMessag},    {ui().ppMMessag, ui().MMessage},
      {ui().MHabilita, ui().ppMHabilita}, {ui().ppMHabilita, ui().MHabilita},
  };
  for (const auto& [clicked, twin] : cases) {
    SCOPED_TRACE(clicked->objectName().toStdString());
    boxes.clear();
    const bool before = clicked->isChecked();
    ASSERT_EQ(twin->isChecked(), before);
    clicked->trigger();
    EXPECT_EQ(clicked->isChecked(), before);
    EXPECT_EQ(twin->isChecked(), before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("/etc/QJV.ini"))) << boxes[0].text.toStdString();
  }
  EXPECT_TRUE(endCodes.empty());
  std::filesystem::remove(kIni);
}

TEST_F(WindowTest, AToggleOnAFileWithoutMenusAppendsTheSection) {
  WriteFile(DataPath(), "");
  const std::string console = "[DATABASE]\nCaminho=" + DataPath() + "\n\n[IDENTIFY]\nOPERA=Ana\n";
  WriteFile(kIni, console);
  Start();
  EXPECT_FALSE(ui().MAnima->isChecked());
  EXPECT_FALSE(ui().MMessage->isChecked());
  ui().ppMMessag->trigger();
  EXPECT_EQ(ReadFile(kIni), console + "\n[MENUS]\nMessag=1\n");
}

TEST_F(WindowTest, DataFolderChoice) {
  Configure();
  Start();
  TempDir other;
  std::string chosen;
  std::vector<std::string> offered;  // where the dialog opened, each time
  U_QJVL::EscolheArquivo = [&](QWidget*, const QString& inicial) {
    offered.push_back(inicial.toStdString());
    return QString::fromStdString(chosen);
  };

  // A folder without a data file: made, stored, announced (whatever name was typed).
  chosen = other / "qualquer_nome.txt";
  ui().MSaveDB->trigger();
  EXPECT_TRUE(Exists(other / "QJV_DB"));
  EXPECT_FALSE(Exists(other / "qualquer_nome.txt"));
  EXPECT_EQ(survey::IniFile(kIni).ReadString(survey::kSectionDatabase, survey::kKeyCaminho), other / "QJV_DB");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Criado com sucesso!"));

  // A folder that has one: stored silently, the file untouched.
  WriteFile(DataPath(), "abc\n");
  chosen = dir / "QJV_DB";
  ui().MSaveDB->trigger();
  EXPECT_EQ(survey::IniFile(kIni).ReadString(survey::kSectionDatabase, survey::kKeyCaminho), DataPath());
  EXPECT_EQ(ReadFile(DataPath()), "abc\n");
  EXPECT_EQ(boxes.size(), 1u);

  // Cancelled: nothing changes.
  const std::string before = ReadFile(kIni);
  chosen.clear();
  ui().MSaveDB->trigger();
  EXPECT_EQ(ReadFile(kIni), before);
  EXPECT_EQ(boxes.size(), 1u);

  // Each time the dialog opened on the data file in use.
  EXPECT_EQ(offered, (std::vector<std::string>{DataPath(), other / "QJV_DB", DataPath()}));

  // The next rating goes to the folder chosen, under the lock file beside it:
  // one left in the old folder holds nothing up.
  chosen = other / "QJV_DB";
  ui().MSaveDB->trigger();
  WriteFile(LockFile(), "");
  QTimer waitedTooLong;  // a store held up by that lock is given up, so the test fails instead of hanging
  waitedTooLong.setSingleShot(true);
  QObject::connect(&waitedTooLong, &QTimer::timeout, [this] { ui().MM_Sair->trigger(); });
  waitedTooLong.start(5000);
  window->GravaAvaliacao(3);
  waitedTooLong.stop();
  EXPECT_EQ(survey::ReadDataLines(other / "QJV_DB").size(), 1u);
  EXPECT_EQ(ReadFile(DataPath()), "abc\n");
  EXPECT_EQ(U_QJVL::LockPath, other / "QJV_DBLock");
  EXPECT_EQ(ReadFile(LockFile()), "");
  EXPECT_TRUE(endCodes.empty());
}

// The toolkit's save dialog, a name typed into it with blanks at its ends:
// they are dropped, as in every folder answer, before the dialog reads the
// name (it would take "  /x/QJV_DB" for a name inside the folder it shows).
TEST_F(WindowTest, BlanksAroundANameTypedInTheDataFolderDialogAreDropped) {
  Configure();
  Start();
  TempDir other;
  std::filesystem::create_directories(dir / "sub");
  const std::pair<QString, std::string> cases[] = {
      {QStringLiteral("  ") + QString::fromStdString(other / "QJV_DB"), other / "QJV_DB"},
      {QStringLiteral("   sub/QJV_DB  "), dir / "sub/QJV_DB"},  // beside the data file in use, where it opens
  };
  QString typed;
  QTimer typist;  // types into the dialog once it is up, and presses Enter
  typist.setInterval(30);
  QObject::connect(&typist, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->property("typed").toBool()) return;
    dialog->setProperty("typed", true);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // Typed as a user types: in the focused name box, over the name it offers.
    QApplication::setActiveWindow(dialog);
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, typed);
    QTest::keyClick(name, Qt::Key_Return);
  });

  typist.start();
  for (const auto& [text, data] : cases) {
    SCOPED_TRACE(text.toStdString());
    boxes.clear();
    typed = text;
    ui().MSaveDB->trigger();
    EXPECT_EQ(survey::IniFile(kIni).ReadString(survey::kSectionDatabase, survey::kKeyCaminho), data);
    EXPECT_TRUE(Exists(data));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Criado com sucesso!");
    // Back to the first folder: the next case's dialog opens there.
    WriteFile(kIni, DesktopIni(DataPath()));
  }
  EXPECT_TRUE(endCodes.empty());
}

// A folder where no data file can be made: storing its path would end the
// program at the next rating. A message names the file and the reason; the
// stored path stays.
TEST_F(WindowTest, AFolderWhereNoDataFileCanBeMadeKeepsTheStoredPath) {
  Configure();
  Start();
  WriteFile(dir / "arquivo", "x");
  std::filesystem::create_directories(dir / "pasta/QJV_DB");
  struct Case {
    const char* what;
    std::string chosen;  // the name accepted in the dialog
    std::string file;    // the data file that cannot be made
    QString reason;
  };
  const Case cases[] = {
      {"missing folder", "/nonexistent-folder/x", "/nonexistent-folder/QJV_DB",
       QStringLiteral("arquivo ou pasta inexistente")},
      {"not a folder", dir / "arquivo/x", dir / "arquivo/QJV_DB", QStringLiteral("não é uma pasta")},
      {"QJV_DB is a folder", dir / "pasta/x", dir / "pasta/QJV_DB", QStringLiteral("é uma pasta")},
  };
  const std::string before = ReadFile(kIni);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    U_QJVL::EscolheArquivo = [&](QWidget*, const QString&) { return QString::fromStdString(c.chosen); };
    ui().MSaveDB->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    const QString text = boxes[0].text;
    EXPECT_TRUE(text.contains(QString::fromStdString("\"" + c.file + "\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("O banco de dados continua como estava."))) << text.toStdString();
    EXPECT_EQ(ReadFile(kIni), before);
  }
  EXPECT_TRUE(endCodes.empty());
  // The next rating still goes to the data file in use.
  window->GravaAvaliacao(3);
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_TRUE(endCodes.empty());
}

TEST_F(WindowTest, EachSobreOpensAnotherAboutBox) {
  Configure();
  Start();
  ui().MM_Sobre->trigger();
  ui().PP_Sobre->trigger();
  ASSERT_EQ(window->AboutBoxes().size(), 2u);
  TF_Sobre* first = window->AboutBoxes()[0];
  TF_Sobre* second = window->AboutBoxes()[1];
  EXPECT_EQ(F_Sobre, second);
  EXPECT_TRUE(first->isVisible() && second->isVisible());
  EXPECT_EQ(second->windowTitle(), QStringLiteral("Sobre o Software - QJV"));
  EXPECT_EQ(second->size(), QSize(428, 122));
  EXPECT_EQ(second->minimumSize(), second->maximumSize());
  EXPECT_EQ(second->palette().color(QPalette::Window), QColor(192, 220, 192));
  EXPECT_EQ(second->ui()->Label1->text(), QStringLiteral("Dira Zareravuze v Irevivuzo"));
  EXPECT_EQ(second->ui()->Label3->text(), QStringLiteral("Versão: V1.1"));
  EXPECT_EQ(second->ui()->Label4->text(), QStringLiteral("Data: 02/06/2023"));
  EXPECT_EQ(second->ui()->Label5->text(), QStringLiteral("LINUX"));
  EXPECT_EQ(second->ui()->B_OK->geometry(), QRect(184, 88, 75, 25));
  second->ui()->B_OK->click();
  EXPECT_FALSE(second->isVisible());
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(window->isHidden()) << "the main window stays in the tray";
}

// The ink a widget draws darker than its background (its top-left pixel).
qint64 Ink(QWidget* w) {
  const QImage image = w->grab().toImage();
  const int background = qGray(image.pixel(0, 0));
  qint64 ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ink += std::max(0, background - qGray(image.pixel(x, y)));
  return ink;
}

// The labels are bold whichever face stands in for Tahoma, also those whose
// font shrinks to fit: bold in their font and visibly heavier as drawn than the
// same label in the regular weight.
TEST_F(WindowTest, AboutBoxLabelsAreBold) {
  Configure();
  Start();
  ui().MM_Sobre->trigger();
  ASSERT_EQ(window->AboutBoxes().size(), 1u);
  Ui::TF_Sobre* box = window->AboutBoxes()[0]->ui();
  for (QLabel* label : {box->Label1, box->Label2, box->Label3, box->Label4, box->Label5}) {
    SCOPED_TRACE(label->objectName().toStdString());
    label->ensurePolished();
    EXPECT_GE(label->font().weight(), QFont::Bold);
    const qint64 bold = Ink(label);
    label->setStyleSheet(label->styleSheet() + QStringLiteral(" font-weight: normal;"));
    const qint64 regular = Ink(label);
    EXPECT_GT(bold * 100, regular * 115) << "bold " << bold << ", regular " << regular;
  }
}

TEST_F(WindowTest, EachRelatorioOpensAnotherReportWindow) {
  Configure();
  Start();
  ui().MM_Relatorio->trigger();
  ui().PP_Relatorio->trigger();
  ASSERT_EQ(window->ReportWindows().size(), 2u);
  TF_Relat* first = window->ReportWindows()[0];
  TF_Relat* second = window->ReportWindows()[1];
  EXPECT_EQ(F_Relat, second);
  EXPECT_TRUE(first->isVisible() && second->isVisible());
  EXPECT_TRUE(second->isWindow()) << "a window of its own, not a child of the main window";
  EXPECT_EQ(second->windowTitle(), QStringLiteral("Relatório - QJV"));
  second->close();
  EXPECT_FALSE(second->isVisible());
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(window->isHidden()) << "the main window stays in the tray";
}

// A program folder with the manual in it; DiretorioApp points there.
std::string ProgramFolderWithManual(const TempDir& folder) {
  std::filesystem::create_directories(folder / "Manual");
  WriteFile(folder / "Manual/Rirura_Vididede_RUV.pdf", "%PDF-1.4\n");
  return folder / "";
}

// Sets PATH for the scope of one case.
class PathSetting {
 public:
  explicit PathSetting(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathSetting() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// The desktop's opener is xdg-open: either menu hands it the manual. With no
// opener on PATH, an opener that ends with an error (xdg-open without a PDF
// viewer: status 3) or no manual in the program folder, a message names the
// manual's path. The opener is not waited for; the messages come as it ends.
TEST_F(WindowTest, ManualGoesToTheDocumentOpenerOrAMessageNamesIt) {
  Configure();
  Start();
  TempDir app, empty, bin, failing;
  const std::string manual = app / "Manual/Rirura_Vididede_RUV.pdf";
  const std::string opened = bin / "opened";
  WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened + "'\n");
  WriteFile(failing / "xdg-open", "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
  for (const TempDir* d : {&bin, &failing})
    std::filesystem::permissions(*d / "xdg-open", std::filesystem::perms::owner_all);
  struct Case {
    const char* what;
    QAction* item;
    bool manualThere;
    std::string path;
    bool message;
  };
  // The openings first: a message one of them brought would be counted below.
  const Case cases[] = {
      {"main menu", ui().MM_Manual, true, bin.path(), false},
      {"tray menu", ui().PP_Manual, true, bin.path(), false},
      {"no opener", ui().MM_Manual, true, empty.path(), true},
      {"opener ends with an error", ui().PP_Manual, true, failing.path(), true},
      {"no manual", ui().PP_Manual, false, bin.path(), true},
  };
  size_t opens = 0;
  size_t messages = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    U_QJVL::DiretorioApp = c.manualThere ? ProgramFolderWithManual(app) : empty / "";
    const std::string shown = c.manualThere ? manual : empty / "Manual/Rirura_Vididede_RUV.pdf";
    {
      const PathSetting path(c.path);
      c.item->trigger();
    }
    if (c.message) {
      ++messages;
      ASSERT_TRUE(WaitUntil([&] { return boxes.size() >= messages; })) << "no message";
      EXPECT_TRUE(boxes.back().text.contains(QString::fromStdString("\"" + shown + "\"")))
          << boxes.back().text.toStdString();
    } else {
      ++opens;
      std::string expected;
      for (size_t i = 0; i < opens; ++i) expected += manual + "\n";
      EXPECT_TRUE(WaitUntil([&] { return Exists(opened) && ReadFile(opened) == expected; }))
          << (Exists(opened) ? ReadFile(opened) : "<none>");
    }
  }
  EXPECT_EQ(boxes.size(), messages);
  EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("código 3"))) << boxes[1].text.toStdString();
}

// An opener still running (the viewer in the foreground, as xdg-open runs it
// without a desktop) outlives the window that started it.
TEST_F(WindowTest, AManualViewerStillOpenOutlivesTheWindow) {
  Configure();
  Start();
  TempDir app, bin;
  U_QJVL::DiretorioApp = ProgramFolderWithManual(app);
  const std::string pidFile = bin / "pid";
  WriteFile(bin / "xdg-open", "#!/bin/sh\necho $$ > '" + pidFile + "'.new\nmv '" + pidFile + "'.new '" + pidFile +
                                   "'\nexec sleep 600\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  {
    const PathSetting path(bin.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    ui().MM_Manual->trigger();
  }
  ASSERT_TRUE(WaitUntil([&] { return Exists(pidFile); }));
  const pid_t viewer = std::stoi(ReadFile(pidFile));
  window.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(::kill(viewer, 0), 0) << "the viewer ended with the window";
  // Ended by the test; its end, reaped by the toolkit, shows nothing.
  ::kill(viewer, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return ::kill(viewer, 0) != 0; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(boxes.empty());
}

// Qt's own dialogs speak the user's language (pt_BR in these tests' environment).
TEST(QtTranslations, StandardButtonsInPortuguese) {
  const auto installed = terminal::LoadQtTranslations();
  EXPECT_FALSE(installed.empty()) << "no Qt catalogue for pt_BR in the system's Qt translations folder";
  QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Sim"));
  EXPECT_EQ(buttons.button(QDialogButtonBox::No)->text(), QStringLiteral("&Não"));
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
}

TEST_F(WindowTest, MinimiseRestoreAndExit) {
  Configure();
  Start();
  ASSERT_TRUE(window->isHidden());
  ui().PP_Restaurar->trigger();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  EXPECT_FALSE(window->TIcon()->isVisible());
  ui().MMInimiza->trigger();
  EXPECT_TRUE(window->isHidden());
  EXPECT_TRUE(window->TIcon()->isVisible());
  emit window->TIcon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->TIcon()->isVisible());
  // The minimise button hides it to the tray as well.
  window->setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(WaitUntil([&] { return window->isHidden(); }));
  EXPECT_TRUE(window->TIcon()->isVisible());

  // Each exit command ends the event loop with exit code 0.
  for (const auto& exit : ExitCommands()) {
    QTimer::singleShot(0, exit);
    EXPECT_EQ(RunEventLoop(), 0);
  }
}

// The minimise button hides the window once the event loop turns; a restore
// that comes first wins, and a restore from the tray shows a normal window.
TEST_F(WindowTest, ARestoreBeforeTheMinimiseButtonsHideKeepsTheWindowShown) {
  Configure();
  Start();
  ASSERT_TRUE(window->isMinimized()) << "hidden to the tray marked minimised";
  ui().PP_Restaurar->trigger();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  window->setWindowState(Qt::WindowMinimized);  // the minimise button
  ui().PP_Restaurar->trigger();                 // restored before the hide runs
  WaitUntil([] { return false; }, 300ms);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  EXPECT_FALSE(window->TIcon()->isVisible());
}

// What a window manager (openbox) does with a native window that the program
// minimised while it was hidden: the window's hints still ask for an iconic
// start, so when that native window is mapped again it is mapped iconified and
// reported minimised; the restore's own request is answered later. Under
// openbox that later answer sometimes came before the program handled the
// report, sometimes after; here the report is always handled first, the order
// in which the window went back to the notification area.
class IconicRemap : public QObject {
 public:
  IconicRemap() { qApp->installEventFilter(this); }
  ~IconicRemap() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::WindowStateChange || !w || !w->isWindow() || !w->isHidden() ||
        !w->isMinimized() || !w->windowHandle())
      return false;
    QPointer<QWindow> native = w->windowHandle();
    auto remap = std::make_shared<QMetaObject::Connection>();
    *remap = connect(native, &QWindow::visibleChanged, this, [native, remap](bool visible) {
      if (!visible) return;
      QObject::disconnect(*remap);
      QMetaObject::invokeMethod(
          native, [native] { native->setWindowStates(Qt::WindowMinimized); }, Qt::QueuedConnection);
    });
    return false;
  }
};

// Turns the event loop until what is queued now, and what that queues, is done.
void Settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// However it went to the notification area, one restore (double click or
// "Restaurar") brings the window back shown and normal, and it stays so while
// the window manager reports the state of the native window it was hidden on.
TEST_F(WindowTest, ARestoredWindowStaysShownWhenTheWindowManagerReportsTheStateItWasHiddenWith) {
  Configure();
  IconicRemap windowManager;
  const std::pair<const char*, std::function<void()>> restores[] = {
      {"double click", [&] { emit window->TIcon()->activated(QSystemTrayIcon::DoubleClick); }},
      {"Restaurar", [&] { ui().PP_Restaurar->trigger(); }},
  };
  const std::pair<const char*, std::function<void()>> hides[] = {
      {"the start-up", [] {}},
      {"Minimizar", [&] { ui().MMInimiza->trigger(); }},
      {"the minimise button", [&] { window->setWindowState(Qt::WindowMinimized); }},
  };
  for (const auto& [by, restore] : restores) {
    Start();
    for (const auto& [how, hide] : hides) {
      SCOPED_TRACE(std::string("hidden by ") + how + ", restored by " + by);
      hide();
      ASSERT_TRUE(WaitUntil([&] { return window->isHidden() && window->TIcon()->isVisible(); }));
      restore();
      Settle();
      ASSERT_TRUE(window->isVisible()) << "back in the notification area";
      EXPECT_FALSE(window->isMinimized());
      EXPECT_FALSE(window->TIcon()->isVisible());
    }
    window.reset();
  }
}

TEST_F(WindowTest, OperatorSave) {
  Configure();
  WriteFile(kOperador, "Ana\nCarlos\nDani\n");
  Start();
  struct Case {
    QString typed;
    std::string operador;  // the operator file afterwards
  };
  const Case cases[] = {
      {QStringLiteral("Bia"), "Bia\nAna\nCarlos\nDani\n"},
      {QStringLiteral("carlos"), "Bia\nAna\nCarlos\nDani\n"},          // listed in other case
      {QStringLiteral("Silva, J"), "\"Silva, J\"\nBia\nAna\nCarlos\nDani\n"},  // quoted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    ui().E_Operador->setText(c.typed);
    ui().B_SalvaOpe->click();
    EXPECT_EQ(ReadFile(kOperador), c.operador);
    EXPECT_EQ(survey::IniFile(kIni).ReadString(survey::kSectionIdentify, survey::kKeyOpera),
              c.typed.toStdString());
  }
  // Blanks at the ends are not kept: both files and the box (whose text the
  // next ratings carry) say what OPERA gives back. A blank inside is kept.
  ui().E_Operador->setText(QStringLiteral("  Eva Maria  "));
  ui().B_SalvaOpe->click();
  EXPECT_EQ(ReadFile(kOperador), "Eva Maria\n" + cases[2].operador);
  EXPECT_EQ(survey::IniFile(kIni).ReadString(survey::kSectionIdentify, survey::kKeyOpera), "Eva Maria");
  EXPECT_EQ(ui().E_Operador->text(), QStringLiteral("Eva Maria"));
  EXPECT_TRUE(boxes.empty());
  // The box takes no control byte (below); should one reach it all the same,
  // the save refuses it with the value named, both files unchanged, and the box
  // shows the saved operator again.
  ui().E_Operador->setValidator(nullptr);
  ui().E_Operador->setText(QStringLiteral("Eva\rX"));
  ui().B_SalvaOpe->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Operador/Caixa recusado: \"Eva\\rX\"")))
      << boxes[0].text.toStdString();
  EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("continua \"Eva Maria\""))) << boxes[0].text.toStdString();
  EXPECT_EQ(ReadFile(kOperador), "Eva Maria\n" + cases[2].operador);
  EXPECT_EQ(survey::IniFile(kIni).ReadString(survey::kSectionIdentify, survey::kKeyOpera), "Eva Maria");
  EXPECT_EQ(ui().E_Operador->text(), QStringLiteral("Eva Maria"));
  boxes.clear();
  // The operator file gone: the error is shown, OPERA keeps its value.
  std::filesystem::remove(kOperador);
  ui().E_Operador->setText(QStringLiteral("Eva"));
  ui().B_SalvaOpe->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("/etc/Operador"))) << boxes[0].text.toStdString();
  EXPECT_EQ(survey::IniFile(kIni).ReadString(survey::kSectionIdentify, survey::kKeyOpera), "Eva Maria");
  EXPECT_TRUE(endCodes.empty());
}

// The operator box takes no control character (below 32, DEL, U+0080..U+009F,
// the line and paragraph separators), however it comes:
// keys whose text holds one, an input method's text, a paste, or OPERA set
// into it at start-up. Every record carries the box's text, saved or not, so
// no record carries one.
TEST_F(WindowTest, TheOperatorBoxTakesNoControlCharacter) {
  Configure();
  WriteFile(kIni, DesktopIni(DataPath(), "1", "1", "0", "Ana\tB\u2028"));  // a tab and a line separator in OPERA
  Start();
  ui().PP_Restaurar->trigger();
  QLineEdit* box = ui().E_Operador;
  EXPECT_EQ(box->text(), QStringLiteral("AnaB"));
  const auto paste = [box](const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    QTest::keySequence(box, QKeySequence::Paste);
  };
  struct Case {
    const char* what;
    QString before;  // the box's text, the cursor after its first character
    std::function<void()> enter;
    QString after;
    int cursor;
  };
  const Case cases[] = {
      {"typed", "", [box] { QTest::keyClicks(box, QStringLiteral("Cx 7")); }, "Cx 7", 4},
      {"a key whose text holds control bytes", "",
       [box] { QTest::sendKeyEvent(QTest::Click, box, Qt::Key_A, QStringLiteral("a\x1b[2~"), Qt::NoModifier); },
       "a[2~", 4},
      {"an input method's text", "",
       [box] {
         QInputMethodEvent commit;
         commit.setCommitString(QStringLiteral("Cai\nxa\r"));
         QApplication::sendEvent(box, &commit);
       },
       "Caixa", 5},
      {"pasted lines and tabs", "", [&] { paste(QStringLiteral("Caixa\n7\tx")); }, "Caixa7x", 7},
      {"pasted C1 controls (NEL, CSI)", "XY", [&] { paste(QString::fromUtf16(u"a\u0085b\u009bc\u0080\u009f")); },
       "XabcY", 4},
      {"pasted line and paragraph separators", "", [&] { paste(QString::fromUtf16(u"Cai\u2028xa\u2029")); },
       "Caixa", 5},
      {"a key whose text holds C1 controls and a separator", "",
       [box] {
         QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString::fromUtf16(u"\u00e7\u0084\u2028\u00a0b"),
                             Qt::NoModifier);
       },
       QString::fromUtf16(u"\u00e7\u00a0b"), 3},
      {"pasted DEL and ESC into the middle", "XY", [&] { paste(QStringLiteral("a\x7f\x1b b\x01")); }, "Xa bY", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box->setText(c.before);
    box->setCursorPosition(c.before.isEmpty() ? 0 : 1);
    c.enter();
    EXPECT_EQ(box->text(), c.after) << box->text().toStdString();
    EXPECT_EQ(box->cursorPosition(), c.cursor);
  }
  window->GravaAvaliacao(4);
  ASSERT_EQ(Lines().size(), 1u);
  const std::string opera = Record(Lines()[0]).OPERA;
  EXPECT_EQ(opera, "Xa bY");
  EXPECT_TRUE(std::none_of(opera.begin(), opera.end(),
                           [](char c) { return survey::IsControlByte(static_cast<unsigned char>(c)); }));
}

}  // namespace
}  // namespace terminal_test

