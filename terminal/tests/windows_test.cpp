// The secondary windows' lifetime: a closed report window (its previews with
// it) or about box is freed; the data-file error ends the program the same way
// from the main window and from a report window.
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QHeaderView>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <optional>
#include <filesystem>

#include "report_preview.h"
#include "reports/program_exit.h"
#include "reports/result_model.h"
#include "reports/tf_relat.h"
#include "reports/tf_relat_ui.h"
#include "survey/record.h"
#include "terminal/u_sobre.h"
#include "ui_about_box.h"
#include "window_fixture.h"

namespace terminal_test {
namespace {

class Windows : public WindowTest {
 protected:
  void SetUpInSandbox() override {
    WindowTest::SetUpInSandbox();
    if (HasFatalFailure()) return;
    // The program folder is this entry's own; the build put the shipped report
    // files there (terminal.cmake), read here, never written.
    const QString files = QCoreApplication::applicationDirPath() + QStringLiteral("/Arquivos/");
    for (const char* name : {"Relato.lrf", "rereVaru.png"})
      ASSERT_TRUE(QFileInfo::exists(files + QString::fromLatin1(name))) << name;
    Configure();
    const std::string key = survey::RecordKey(kIni);
    std::string data;
    for (int i = 0; i < 300; ++i)
      data += survey::RecordLine(key, {"13/12/2026", "10:" + std::to_string(10 + i % 50), "Ana",
                                       std::string(survey::RatingText(uint8_t(1 + i % 4))), "1"}) +
              "\n";
    WriteFile(DataPath(), data);
    Start();
  }

  // Opens a report window from the menu, searches every record and makes the
  // printed report's preview.
  TF_Relat* OpenSearchAndPreview() {
    ui().MM_Relatorio->trigger();
    TF_Relat* relat = window->ReportWindows().back();
    relat->ui().CheckData->setChecked(false);
    relat->Buscar();
    EXPECT_EQ(relat->BDS()->rowCount(), 300);
    relat->ui().B_Relat->click();
    return relat;
  }

  static QList<rpt::ReportPreview*> Previews(QWidget* owner) {
    return owner->findChildren<rpt::ReportPreview*>();
  }
};

TEST_F(Windows, AClosedReportWindowIsFreedWithItsPreview) {
  TF_Relat* kept = OpenSearchAndPreview();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    QPointer<TF_Relat> relat = OpenSearchAndPreview();
    ASSERT_EQ(Previews(relat).size(), 1);
    QPointer<rpt::ReportPreview> preview = Previews(relat)[0];
    preview->grab();  // its pages drawn from the search's rows
    relat->close();
    EXPECT_TRUE(WaitUntil([&] { return relat.isNull(); }));
    EXPECT_TRUE(preview.isNull()) << "a preview goes with its report window";
    EXPECT_EQ(window->ReportWindows(), std::vector<TF_Relat*>{kept});
    EXPECT_EQ(F_Relat, nullptr) << "the newest window was closed";
  }
  // A preview closed first, its window later.
  QPointer<rpt::ReportPreview> preview = Previews(kept)[0];
  preview->close();
  EXPECT_TRUE(WaitUntil([&] { return preview.isNull(); }));
  QPointer<TF_Relat> relat = kept;
  kept->close();
  EXPECT_TRUE(WaitUntil([&] { return relat.isNull(); }));
  EXPECT_TRUE(window->ReportWindows().empty());
}

TEST_F(Windows, AClosedAboutBoxIsFreed) {
  ui().MM_Sobre->trigger();
  ui().PP_Sobre->trigger();
  ASSERT_EQ(window->AboutBoxes().size(), 2u);
  QPointer<TF_Sobre> first = window->AboutBoxes()[0];
  QPointer<TF_Sobre> second = window->AboutBoxes()[1];
  first->ui()->B_OK->click();
  EXPECT_TRUE(WaitUntil([&] { return first.isNull(); }));
  EXPECT_EQ(window->AboutBoxes(), std::vector<TF_Sobre*>{second.data()});
  EXPECT_EQ(F_Sobre, second.data());
  second->close();
  EXPECT_TRUE(WaitUntil([&] { return second.isNull(); }));
  EXPECT_TRUE(window->AboutBoxes().empty());
  EXPECT_EQ(F_Sobre, nullptr);
}

// As a dialog: Escape, Enter (the keypad's) and Return close the about box,
// whether the box or its button has the keyboard; other keys do not.
TEST_F(Windows, TheAboutBoxClosesWithEscapeEnterAndReturn) {
  struct Case {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
  };
  const Case cases[] = {
      {"Escape", Qt::Key_Escape, Qt::NoModifier, true},
      {"Return", Qt::Key_Return, Qt::NoModifier, true},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"a letter", Qt::Key_A, Qt::NoModifier, false},
      {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false},
  };
  for (const Case& c : cases) {
    for (const bool toButton : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (toButton ? " on the OK button" : " on the box"));
      ui().MM_Sobre->trigger();
      QPointer<TF_Sobre> box = F_Sobre;
      ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
      QTest::keyClick(toButton ? static_cast<QWidget*>(box->ui()->B_OK) : box.data(), c.key, c.modifiers);
      EXPECT_EQ(WaitUntil([&] { return box.isNull(); }, c.closes ? kDeadline : 300ms), c.closes);
      delete box.data();
    }
  }
}

// Windows still open when the main window goes are freed with it.
TEST_F(Windows, OpenWindowsGoWithTheMainWindow) {
  QPointer<TF_Relat> relat = OpenSearchAndPreview();
  ui().MM_Sobre->trigger();
  QPointer<TF_Sobre> sobre = window->AboutBoxes()[0];
  window.reset();
  EXPECT_TRUE(relat.isNull());
  EXPECT_TRUE(sobre.isNull());
}

// Both windows show the same message and end the program through the same hook
// (the test's), never by ending the process behind it.
TEST_F(Windows, TheDataFileErrorEndsTheProgramTheSameWayFromEitherWindow) {
  ui().MM_Relatorio->trigger();
  TF_Relat* relat = window->ReportWindows().back();
  relat->ui().CheckData->setChecked(false);
  std::filesystem::remove(DataPath());
  const std::function<void()> paths[] = {
      [&] { window->CarregaLista(); },
      [&] { relat->Buscar(); },
  };
  for (const auto& path : paths) {
    boxes.clear();
    endCodes.clear();
    path();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, program_exit::BancoAusenteTitulo());
    EXPECT_EQ(boxes[0].text, QStringLiteral(
                                 "Não é possível acessar banco de dados \"QJV_DB\" o mesmo pode ter sido EXCLUÍDO ou "
                                 "CORROMPIDO!          Reinicie o software QJV para criar um NOVO"));
    EXPECT_EQ(endCodes, std::vector<int>{0});
  }
}

// Every window the program places lies wholly on the screen's available area,
// frame included: where it was designed to be when that fits, else moved
// there, never resized; a window larger than the area keeps its top-left on
// it. Run on screens of several sizes (terminal.cmake).
TEST_F(Windows, EveryWindowIsWhollyOnTheScreenAndWhereDesignedWhenItFits) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  SCOPED_TRACE("available area " + std::to_string(available.width()) + "x" + std::to_string(available.height()));
  ui().PP_Restaurar->trigger();
  ui().MM_Sobre->trigger();
  TF_Relat* relat = OpenSearchAndPreview();
  ASSERT_EQ(Previews(relat).size(), 1);
  struct Placed {
    const char* name;
    QWidget* window;
    std::optional<QPoint> designed;  // none: the platform's choice
    QSize size;
  };
  const Placed placed[] = {
      {"main window", window.get(), QPoint(597, 201), window->size()},
      {"about box", window->AboutBoxes()[0], QPoint(511, 260), QSize(428, 122)},
      {"report window", relat, QPoint(270, 0), QSize(972, 703)},
      {"preview", Previews(relat)[0], std::nullopt, Previews(relat)[0]->size()},
  };
  for (const Placed& p : placed) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.window));
    const QRect frame = p.window->frameGeometry();
    EXPECT_EQ(p.window->size(), p.size) << "resized";
    // along each side: within the area, or from its start when longer
    const auto onScreen = [](int start, int length, int low, int extent) {
      return length <= extent ? start >= low && start + length <= low + extent : start == low;
    };
    EXPECT_TRUE(onScreen(frame.x(), frame.width(), available.x(), available.width()) &&
                onScreen(frame.y(), frame.height(), available.y(), available.height()))
        << "frame at " << frame.x() << "," << frame.y() << ", " << frame.width() << "x" << frame.height();
    if (p.designed && available.contains(QRect(*p.designed, frame.size()))) {
      EXPECT_EQ(frame.topLeft(), *p.designed) << "moved although it fits where designed";
    }
  }
  // The search button stands at the report window's right edge.
  const QRect pesquisa(relat->ui().B_Pesquisa->mapToGlobal(QPoint(0, 0)), relat->ui().B_Pesquisa->size());
  if (relat->frameGeometry().width() <= available.width()) {
    EXPECT_TRUE(available.contains(pesquisa)) << "\"Pesquisar\" off the screen";
  }
}

// What a report window's font decides: the face the grid draws, its row
// height and column widths, and the window as drawn after the same search.
struct ReportLook {
  std::string face;
  int rowHeight = 0;
  std::vector<int> widths;
  QImage drawn;
  bool operator==(const ReportLook&) const = default;
};

// The window opened by the test has searched every record.
ReportLook Look(TF_Relat* relat) {
  relat->ui().CheckData->setChecked(false);
  relat->Buscar();
  QTableView* grid = relat->ui().DBGrid;
  ReportLook look{QFontInfo(grid->font()).family().toStdString(), grid->verticalHeader()->defaultSectionSize(), {}, {}};
  for (int c = 0; c < reports::ResultRow::kFieldCount; ++c) look.widths.push_back(grid->columnWidth(c));
  look.drawn = relat->grab().toImage();
  return look;
}

// The faces are registered at the program's start: an about box (whose
// labels are in Tahoma) changes nothing in the report windows opened after it.
TEST_F(Windows, AReportWindowLooksTheSameBeforeAndAfterAnAboutBox) {
  ui().MM_Relatorio->trigger();
  const ReportLook before = Look(window->ReportWindows().back());
  window->ReportWindows().back()->close();
  ui().MM_Sobre->trigger();
  ui().MM_Relatorio->trigger();
  const ReportLook after = Look(window->ReportWindows().back());
  EXPECT_EQ(before.face, after.face);
  EXPECT_EQ(before.rowHeight, after.rowHeight);
  EXPECT_EQ(before.widths, after.widths);
  EXPECT_TRUE(before.drawn == after.drawn) << "the window is drawn otherwise";
  if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
    EXPECT_EQ(before.face, "Tahoma") << "Wine's Tahoma is installed";
  }
  // The columns keep their widths in characters of that face.
  const QFontMetrics metrics(window->ReportWindows().back()->ui().DBGrid->font());
  for (int c = 0; c < reports::ResultRow::kFieldCount; ++c)
    EXPECT_EQ(after.widths[size_t(c)], reports::ResultModel::WidthInChars(c) * metrics.horizontalAdvance(u'0') + 12) << c;
}

}  // namespace
}  // namespace terminal_test
