// The main window's start-up: the configuration file, the option ticks, the
// operator box, the lock and data files, the start balloon, hidden to the
// notification area; a start-up that fails.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>

#include "window_fixture.h"

namespace terminal_test {
namespace {

// The balloon shown once start-up ends, with lines split by carriage returns; %1 takes the
// operator's name, and the keypad status it ends with is the same text L_Status must show.
const QString kStartBalloon = QStringLiteral(
    "\"Pesquisa de Satisfação do Cliente\"\rSistema iniciado\rOperador: %1\rStatus do teclado: Desconectado");

// The fixture's set-up has removed /etc/QJV.ini and /etc/Operador, so this start finds no
// configuration and writes its own defaults.
TEST_F(WindowTest, FirstStartWritesTheTenLineFileWaitsASecondAndHidesToTheTray) {
  const std::string appDir = QCoreApplication::applicationDirPath().toStdString() + "/";
  const std::string dataPath = appDir + "QJV_DB";
  // The default Caminho points at the application folder, so a data file left there by an earlier
  // run is removed first.
  std::remove(dataPath.c_str());

  QElapsedTimer clock;
  clock.start();
  Start();
  const qint64 elapsed = clock.elapsed();
  std::remove(dataPath.c_str());  // made in the build folder by this start

  // Defaults traced: Caminho is the application folder plus QJV_DB, Anima and Messag on, Scroll
  // off, and the operator "Não Informado".
  EXPECT_EQ(ReadFile(kIni), "[DATABASE]\nCaminho=" + appDir +
                                "QJV_DB\n\n[MENUS]\nAnima=1\nMessag=1\nScroll=0\n\n[IDENTIFY]\nOPERA=Não Informado\n");
  // 1 s after creating the file, then the 200 ms and 1000 ms pauses.
  EXPECT_GE(elapsed, 2200);
  // DiretorioApp keeps its trailing slash, as appDir has.
  EXPECT_EQ(U_QJVL::DiretorioApp, appDir);
  EXPECT_TRUE(ui().MAnima->isChecked() && ui().ppMAnima->isChecked());
  EXPECT_TRUE(ui().MMessage->isChecked() && ui().ppMMessag->isChecked());
  EXPECT_TRUE(ui().MHabilita->isChecked() && ui().ppMHabilita->isChecked());
  EXPECT_EQ(ui().E_Operador->text(), QStringLiteral("Não Informado"));
  // The operator file is created empty even though the configuration names "Não Informado".
  EXPECT_TRUE(Exists(kOperador));
  EXPECT_EQ(ReadFile(kOperador), "");
  // The fixture's BandejaDisponivel hook answers true, so the window hides and only the
  // notification icon stays visible.
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->TIcon()->isVisible());
  // Only the start balloon, since nothing else has happened yet.
  ASSERT_EQ(window->Baloes().size(), 1u);
  EXPECT_EQ(window->Baloes()[0], kStartBalloon.arg(QStringLiteral("Não Informado")));
  EXPECT_EQ(ui().L_Com->text(), "?");
  EXPECT_EQ(ui().L_Status->text(), "Desconectado");
  EXPECT_TRUE(window->Iniciado());
}

TEST_F(WindowTest, StartFromAnExistingFile) {
  struct Case {
    std::string anima, messag, scroll;
    bool animaOn, messagOn;
  };
  // These cases pin how the MENUS values are read: "1x" still ticks Anima, while "2", "yes" and an
  // empty value leave their items unticked.
  const Case cases[] = {
      {"0", "1", "0", false, true},
      {"1x", "2", "1", true, false},
      {"", "yes", "0", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Anima=" + c.anima + " Messag=" + c.messag + " Scroll=" + c.scroll);
    // Each round rewrites the data file, the operator file and the configuration, with Caminho in
    // the test's temporary folder.
    Configure(c.anima, c.messag, c.scroll, "Bia Souza");
    // With the data file gone, the start has to create it again empty (checked below).
    std::filesystem::remove(DataPath());
    // An empty lock names no writer, so the start removes it.
    WriteFile(LockFile(), "");  // left by a killed program
    // A snapshot taken so the test can show that the start reads the configuration without
    // rewriting it.
    const std::string before = ReadFile(kIni);
    Start();
    EXPECT_EQ(ui().MAnima->isChecked(), c.animaOn);
    EXPECT_EQ(ui().ppMAnima->isChecked(), c.animaOn);
    EXPECT_EQ(ui().MMessage->isChecked(), c.messagOn);
    EXPECT_EQ(ui().ppMMessag->isChecked(), c.messagOn);
    // The keypad items are ticked whatever Scroll says; the file keeps its value.
    EXPECT_TRUE(ui().MHabilita->isChecked() && ui().ppMHabilita->isChecked());
    EXPECT_EQ(ReadFile(kIni), before);
    EXPECT_EQ(ui().E_Operador->text(), QStringLiteral("Bia Souza"));
    EXPECT_FALSE(Exists(LockFile()));
    EXPECT_TRUE(Exists(DataPath()));
    EXPECT_EQ(ReadFile(DataPath()), "");
    // LockPath is the data file's path with "Lock" appended, the same path LockFile() builds.
    EXPECT_EQ(U_QJVL::LockPath, LockFile());
    EXPECT_EQ(window->Baloes().back(), kStartBalloon.arg(QStringLiteral("Bia Souza")));
    // Frees this round's window so the next Start() builds a fresh one from the newly written
    // files.
    window.reset();
  }
}

// Each PoupUpMessage adds a rating balloon; after kMaxBaloes + 50 calls the list is full of
// ratings, so the oldest entries, the start balloon among them, have been dropped.
TEST_F(WindowTest, TheBalloonListKeepsOnlyTheLatest) {
  Configure();
  Start();
  // Pop-ups are ticked explicitly so each call surely adds a balloon.
  ui().MMessage->setChecked(true);
  const QString rating = QStringLiteral("Você recebeu uma Avaliação");
  for (size_t i = 0; i < TF_QJV::kMaxBaloes + 50; ++i) window->PoupUpMessage();
  EXPECT_EQ(window->Baloes().size(), TF_QJV::kMaxBaloes);
  EXPECT_EQ(Balloons(rating), TF_QJV::kMaxBaloes) << "the start balloon, the oldest, is dropped";
}

TEST_F(WindowTest, WithoutANotificationAreaTheWindowShowsAndMinimisesNormally) {
  // Set before Start() because the start asks for the notification area; the fixture's tear-down
  // puts the hook back.
  U_QJVL::BandejaDisponivel = [] { return false; };
  Configure();
  Start();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->TIcon()->isVisible());
  ui().MMInimiza->trigger();
  // Minimising goes through the event loop, so the test waits for it.
  EXPECT_TRUE(WaitUntil([&] { return window->isMinimized(); }));
  EXPECT_TRUE(window->isVisible()) << "still reachable from the task bar";
}

// A start-up step that fails is shown: the user ends the program or goes on
// with the window shown. After an invalid record key no rating could be
// stored: the box offers only ending, and closing it any other way ends the
// program too.
TEST_F(WindowTest, AStartUpStepThatFailsIsShownAndGoesOnOnlyWhereRatingsCanBeStored) {
  // breakIt damages the freshly written configuration, named is what the message must name besides
  // the file, and canGoOn says whether "Continuar" is offered.
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    const char* named;  // in the message, besides the file
    bool canGoOn;
  };
  const Case cases[] = {
      {"configuration unreadable",
       [] {
         std::filesystem::remove(kIni);
         // A folder under the configuration's name leaves nothing readable at that path.
         std::filesystem::create_directory(kIni);
       },
       "/etc/QJV.ini", true},
      {"invalid record key",
       [] {
         std::string ini = ReadFile(kIni);
         // 11 is the length of "[DATABASE]\n"; the header is kept and a Chave line is added right
         // after it.
         ini.replace(ini.find("[DATABASE]\n"), 11, "[DATABASE]\nChave=abc\n");
         WriteFile(kIni, ini);
       },
       "Chave", false},
  };
  QStringList buttons;
  // Runs from the fixture's box watcher before it clicks, capturing the captions in the box's
  // order.
  onBox = [&] {
    buttons.clear();
    for (QAbstractButton* b : qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->buttons())
      buttons << b->text();
  };
  for (const Case& c : cases) {
    // Both answers per case: where "Continuar" is missing, the watcher finds no such button and
    // calls done(0), which must end the program as well.
    for (const char* choice : {"Encerrar", "Continuar"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + choice);
      // The previous round may have left a folder at this path; removing it lets Configure write
      // the file.
      std::filesystem::remove(kIni);
      Configure();
      c.breakIt();
      boxes.clear();
      endCodes.clear();
      answer = QString::fromLatin1(choice);
      Start();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("/etc/QJV.ini"))) << boxes[0].text.toStdString();
      EXPECT_TRUE(boxes[0].text.contains(QString::fromLatin1(c.named))) << boxes[0].text.toStdString();
      const QStringList offered = c.canGoOn ? QStringList{QStringLiteral("Continuar"), QStringLiteral("Encerrar")}
                                            : QStringList{QStringLiteral("Encerrar")};
      EXPECT_EQ(buttons, offered);
      EXPECT_FALSE(window->Iniciado());
      // Only an offered and chosen "Continuar" keeps the program running; every other round
      // records exit code 0 through the EncerraPrograma hook.
      const bool goesOn = c.canGoOn && answer == "Continuar";
      EXPECT_EQ(endCodes, goesOn ? std::vector<int>{} : std::vector<int>{0});
      // Going on, it is not hidden without an icon: the user can still reach the program.
      EXPECT_EQ(window->isVisible(), goesOn);
      // No record was written by a start that failed.
      EXPECT_TRUE(Lines().empty());
      window.reset();
    }
  }
  // Removes the folder left behind by the last round.
  std::filesystem::remove(kIni);
}

TEST_F(WindowTest, StartUpKeepsALiveWritersLockAndReportsOneItCannotRemove) {
  Configure();
  // A lock whose writer still runs (this process) is left alone... but one that
  // is a folder cannot be removed and would hold every store: it is reported.
  WriteFile(LockFile(), std::to_string(::getppid()) + "\n");
  Start();
  EXPECT_TRUE(Exists(LockFile())) << "a live writer's lock is not deleted";
  window.reset();
  std::filesystem::remove(LockFile());
  std::filesystem::create_directory(LockFile());
  // The entry inside keeps the folder non-empty, so removing it as a file fails.
  std::filesystem::create_directory(LockFile() + "/keep");
  Start();
  bool reported = false;
  // Any balloon will do, as long as it names the lock's full path.
  for (const QString& b : window->Baloes()) reported |= b.contains(QString::fromStdString(LockFile()));
  EXPECT_TRUE(reported) << "a balloon names the lock file that cannot be removed";
  window.reset();
  // remove_all because the lock is now a folder with an entry in it.
  std::filesystem::remove_all(LockFile());
}

TEST_F(WindowTest, LayoutOfTheMainWindow) {
  Configure();
  Start();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("QJV - Pesquisa de Satisfação"));
  EXPECT_EQ(window->centralWidget()->size(), QSize(261, 321));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  struct Box {
    QWidget* w;
    QRect geometry;
    QString title;
  };
  const Box groups[] = {
      {ui().GroupBox3, {8, 8, 241, 73}, "Teclado"},
      {ui().GroupBox2, {8, 86, 241, 114}, "Nota"},
      {ui().GroupBox1, {8, 204, 241, 100}, QStringLiteral("Identificação/Operador")},
  };
  for (const Box& g : groups) {
    // Polished first so that style-derived fonts and geometry are in place before they are read.
    g.w->ensurePolished();
    EXPECT_EQ(g.w->geometry(), g.geometry) << g.title.toStdString();
    // The table holds plain QWidget pointers; each of these three is a group box.
    EXPECT_EQ(static_cast<QGroupBox*>(g.w)->title(), g.title);
    EXPECT_TRUE(g.w->font().bold());
    EXPECT_EQ(g.w->font().pixelSize(), 15);
  }
  ui().L_Com->ensurePolished();
  EXPECT_EQ(ui().L_Com->font().pixelSize(), 13);
  EXPECT_EQ(ui().E_Nota->size(), QSize(32, 30));
  EXPECT_TRUE(ui().E_Nota->isReadOnly());
  EXPECT_EQ(ui().E_Operador->size(), QSize(208, 30));
  EXPECT_EQ(ui().E_Operador->placeholderText(), QStringLiteral("Insira a identificação e precione \"TAB\""));
  EXPECT_EQ(ui().B_SalvaOpe->text(), "Salvar");
  EXPECT_EQ(window->TIcon()->toolTip(), QStringLiteral("Pesquisa de satisfação do cliente"));
  EXPECT_EQ(window->Timer()->interval(), 500);
  EXPECT_TRUE(window->Timer()->isActive());

  // The menus: captions in order, "-" for a separator.
  auto captions = [](QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  };
  EXPECT_EQ(captions(ui().MM_Arquivo), (QStringList{"Minimizar", "-", "Sair/Fechar"}));
  EXPECT_EQ(captions(ui().MM_Ferramentas), (QStringList{QStringLiteral("Opções"), QStringLiteral("Relatório")}));
  EXPECT_EQ(captions(ui().MM_Opcoes),
            (QStringList{QStringLiteral("Animação de Icones"), "Habilita Pop-Up", "Habilita/Desabilita Teclado", "-",
                         "Save Data-Base"}));
  EXPECT_EQ(captions(ui().MM_Ajuda), (QStringList{"Manual", "Sobre"}));
  EXPECT_EQ(captions(window->PPM()), (QStringList{"Ferramentas", "Ajuda", "Restaurar", "-", "Sair/Fechar"}));
  // PP_Opcoes is a submenu, so it is found among the pop-up menu's children by object name; the
  // assert stops the test before a null pointer is used.
  QMenu* ppOpcoes = window->PPM()->findChild<QMenu*>("PP_Opcoes");
  ASSERT_NE(ppOpcoes, nullptr);
  EXPECT_EQ(captions(ppOpcoes), (QStringList{QStringLiteral("Animação de Icones"), "Mensagens Pop-UP",
                                             "Habilita/Desabilita Teclado"}));
  // The notification icon shares the window's pop-up menu rather than having its own.
  EXPECT_EQ(window->TIcon()->contextMenu(), window->PPM());
}

}  // namespace
}  // namespace terminal_test
