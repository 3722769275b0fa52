// The report window on its own: initial state, the no-filter question, a
// search filling grid, memo, labels and pictures, clear, export, the
// operator box and the errors.
#include <QApplication>
#include <QChartView>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QPieSeries>
#include <QPieSlice>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QScreen>
#include <filesystem>
#include <functional>
#include <set>
#include <gtest/gtest.h>

#include "reports/contrast.h"
#include "reports/survey_charts.h"
#include "reports/tf_relat_ui.h"
#include "reports/window_font.h"
#include "survey/ini_file.h"
#include "survey/record.h"
#include "testing/sandbox_guard.h"
#include "testing/shared_folder.h"
#include "testing/test_files.h"

namespace {

using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;

// The window with its dialogs answered by the test.
class Relat : public TF_Relat {
 public:
  bool answer = true;
  bool realQuestions = false;  // the window's own message boxes answer instead
  QStringList questions, errors;
  QString saveName;
  int dataFileMissing = 0;
  // Runs where the window hands over to a dialog, in the midst of its work.
  std::function<void()> duringWork = [] {};

  void RealShowError(const QString& text) { TF_Relat::ShowError(text); }
  QString RealAskSaveFileName() { return TF_Relat::AskSaveFileName(); }

 protected:
  bool AskYesNo(const QString& text) override {
    questions << text;
    return realQuestions ? TF_Relat::AskYesNo(text) : answer;
  }
  bool AskReplace(const QString& text) override {
    questions << text;
    return realQuestions ? TF_Relat::AskReplace(text) : answer;
  }
  QString AskSaveFileName() override { return saveName; }
  void ShowError(const QString& text) override {
    errors << text;
    duringWork();
  }
  void DataFileMissing() override {
    ++dataFileMissing;
    duringWork();
  }
};

// The record key the tests' configuration file names (DATABASE/Chave).
constexpr const char* kKey = "Tb5Wq2Lx7";

std::string Line(const std::string& data, const std::string& hora, const std::string& opera,
                 const std::string& senti, const std::string& qtd = "1") {
  return survey::RecordLine(kKey, {data, hora, opera, senti, qtd}) + "\n";
}

std::string Today(int daysBack = 0) {
  return QDate::currentDate().addDays(-daysBack).toString("dd/MM/yyyy").toStdString();
}

// Changes /etc/QJV.ini and /etc/Operador: inside the sandbox only.
class Window : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    std::filesystem::remove("/etc/QJV.ini");
    WriteFile("/etc/Operador", "Ana\nbruno\n");
    data = dir / "QJV_DB";
    survey::IniFile config(survey::kConfigPath);
    config.WriteString(survey::kSectionDatabase, survey::kKeyCaminho, data);
    config.WriteString(survey::kSectionDatabase, survey::kKeyChave, kKey);
    std::filesystem::remove(TF_Relat::GraficoPath().toStdString());
    std::filesystem::remove(TF_Relat::GraficopPath().toStdString());
  }
  void TearDownInSandbox() override {
    std::filesystem::remove("/etc/QJV.ini");
    std::filesystem::remove("/etc/Operador");
  }

  // Three ratings today, one of them twice counted, and one from long ago.
  void WriteSample() {
    WriteFile(data, Line(Today(), "10:00", "Ana", "MUITO SATISFEITO") +
                        Line(Today(), "09:00", "bruno", " SATISFEITO ", "2") +
                        Line(Today(1), "08:00", "Ana", "MUITO INSATISFEITO") +
                        Line("01/01/2022", "07:00", "Ana", "INSATISFEITO"));
  }

  std::unique_ptr<Relat> Open() {
    auto w = std::make_unique<Relat>();
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
  }

  // The window after a search for every sample row (no filter, the question
  // answered Sim), its questions cleared.
  std::unique_ptr<Relat> OpenWithEveryRow() {
    WriteSample();
    auto w = Open();
    w->ui().CheckData->setChecked(false);
    w->ui().B_Pesquisa->click();
    w->questions.clear();
    return w;
  }

  TempDir dir;
  std::string data;
};

QStringList GridColumn(TF_Relat& w, int column) {
  QStringList out;
  for (int r = 0; r < w.BDS()->rowCount(); ++r) out << w.BDS()->data(w.BDS()->index(r, column)).toString();
  return out;
}

TEST_F(Window, InitialState) {
  auto w = Open();
  Ui::TF_Relat& ui = w->ui();
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Relatório - QJV"));
  EXPECT_EQ(w->size(), QSize(972, 703));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_EQ(F_Relat, w.get());
  EXPECT_TRUE(ui.CheckData->isChecked());
  EXPECT_TRUE(ui.GroupData->isEnabled());
  EXPECT_FALSE(ui.CheckHora->isChecked());
  EXPECT_FALSE(ui.GroupHora->isEnabled());
  EXPECT_FALSE(ui.CheckOpera->isChecked());
  EXPECT_FALSE(ui.GroupOpera->isEnabled());
  EXPECT_EQ(ui.DateTimePicker2->date(), QDate::currentDate());
  EXPECT_EQ(ui.DateTimePicker1->date(), QDate::currentDate().addDays(-1));
  EXPECT_EQ(ui.DateTimePicker1->minimumDate(), QDate(2021, 7, 1));
  EXPECT_EQ(ui.DateTimePicker1->maximumDate(), QDate(9999, 12, 31));
  EXPECT_LT(ui.DateTimePicker2->minimumDate(), QDate(2021, 7, 1));
  EXPECT_EQ(ui.DateTimePicker1->displayFormat(), "dd/MM/yyyy");
  EXPECT_EQ(ui.Mask1->text(), "00:00");
  EXPECT_EQ(ui.Mask2->text(), "00:00");
  EXPECT_EQ(ui.ComboOpera->currentText(), QString::fromUtf8("Não Informado"));
  EXPECT_EQ(ui.ComboOpera->count(), 2);
  EXPECT_EQ(ui.ComboOpera->itemText(1), "bruno");
  EXPECT_TRUE(ui.B_Pesquisa->isEnabled());
  EXPECT_FALSE(ui.B_Relat->isEnabled());
  EXPECT_FALSE(ui.B_Export->isEnabled());
  EXPECT_FALSE(ui.B_Limpa->isEnabled());
  EXPECT_EQ(ui.B_Relat->text(), QString::fromUtf8("Gerar Relatório"));
  EXPECT_TRUE(ui.Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(ui.Memo1->isReadOnly());
  EXPECT_EQ(ui.DBGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(w->BDS()->rowCount(), 0);
  QStringList titles;
  for (int c = 0; c < 5; ++c) titles << w->BDS()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(titles, QStringList({"Data", "Hora", "Operador", "Nota", "Qtd"}));
  EXPECT_EQ(QStringList({w->Label5Caption(), w->Label6Caption(), w->Label7Caption(), w->Label8Caption()}),
            QStringList({"*Fator NPS*", "Promotores:", "Neutros:", "Detratores:"}));
  EXPECT_EQ(TF_Relat::DiretorioApp(), QCoreApplication::applicationDirPath() + "/");

  // The check boxes switch their groups.
  ui.CheckHora->setChecked(true);
  ui.CheckData->setChecked(false);
  EXPECT_TRUE(ui.GroupHora->isEnabled());
  EXPECT_FALSE(ui.GroupData->isEnabled());
}

TEST_F(Window, SearchFillsGridMemoLabelsAndPictures) {
  WriteSample();
  auto w = Open();
  w->ui().B_Pesquisa->click();
  ASSERT_TRUE(w->errors.isEmpty()) << w->errors.join("; ").toStdString();
  EXPECT_TRUE(w->questions.isEmpty());  // the date filter is on
  // Yesterday and today, the oldest first, ratings as stored.
  EXPECT_EQ(GridColumn(*w, 1), QStringList({"08:00", "09:00", "10:00"}));
  EXPECT_EQ(GridColumn(*w, 3), QStringList({"MUITO INSATISFEITO", " SATISFEITO ", "MUITO SATISFEITO"}));
  const QString from = QDate::currentDate().addDays(-1).toString("dd/MM/yyyy");
  const QString to = QDate::currentDate().toString("dd/MM/yyyy");
  EXPECT_EQ(w->Memo1Text(), QString::fromUtf8("De: ") + from + QString::fromUtf8(" à ") + to + "\n" +
                                QString::fromUtf8("-------------------------------------------------------\n"
                                                  "->MUITO SATISFEITO: 1   -25,00%\n"
                                                  "->SATISFEITO: 2   -50,00%\n"
                                                  "->INSATISFEITO: 0   -0,00%\n"
                                                  "->MUITO INSATISFEITO: 1   -25,00%\n"
                                                  "\n"
                                                  "Total de avaliações recebidas no periodo: 4\n"
                                                  "**Seu NPS® é de: 0,00**"));
  EXPECT_EQ(w->Label5Caption(), QString::fromUtf8("->NPS Razoável (Zona de Aperfeiçoamento) – entre 0 e 49"));
  EXPECT_EQ(w->ui().Label5->palette().color(QPalette::WindowText), QColor(255, 255, 0));
  EXPECT_EQ(w->ui().Label5->toolTip().count('\n'), 4);
  EXPECT_EQ(w->Label6Caption(), "Promotores: 25,00%");
  EXPECT_EQ(w->Label7Caption(), "Neutros: 50,00%");
  EXPECT_EQ(w->Label8Caption(), "Detratores: 25,00%");
  EXPECT_TRUE(w->ui().B_Relat->isEnabled());
  EXPECT_TRUE(w->ui().B_Export->isEnabled());
  EXPECT_TRUE(w->ui().B_Limpa->isEnabled());
  EXPECT_EQ(QImage(TF_Relat::GraficoPath()).size(), QSize(424, 343));
  EXPECT_EQ(QImage(TF_Relat::GraficopPath()).size(), QSize(197, 152));
  EXPECT_EQ(w->BarChart().Marks().size(), 4u);

  // Clear: back to the state before a search, the zone colour kept.
  w->ui().B_Limpa->click();
  EXPECT_EQ(w->BDS()->rowCount(), 0);
  EXPECT_TRUE(w->Memo1Text().isEmpty());
  EXPECT_EQ(QStringList({w->Label5Caption(), w->Label6Caption(), w->Label7Caption(), w->Label8Caption()}),
            QStringList({"*Fator NPS*", "Promotores:", "Neutros:", "Detratores:"}));
  EXPECT_EQ(w->ui().Label5->palette().color(QPalette::WindowText), QColor(255, 255, 0));
  EXPECT_FALSE(w->ui().B_Relat->isEnabled());
  EXPECT_FALSE(w->ui().B_Export->isEnabled());
  EXPECT_TRUE(w->ui().B_Limpa->isEnabled());
  EXPECT_TRUE(w->BarChart().Marks().empty());
  EXPECT_TRUE(w->BarChart().Shadows().empty());
  EXPECT_TRUE(QFileInfo::exists(TF_Relat::GraficoPath()));
}

TEST_F(Window, NoFilterAsksFirst) {
  WriteSample();
  auto w = Open();
  w->ui().CheckData->setChecked(false);
  w->answer = false;
  w->ui().B_Pesquisa->click();
  ASSERT_EQ(w->questions.size(), 1);
  EXPECT_EQ(w->questions[0], QString::fromUtf8("Não foram selecionados filtros para a Pesquisa!\nIsso Resultará em "
                                               "uma busca completa pelo Banco de Dados. Deseja realmente continuar?"));
  EXPECT_EQ(w->BDS()->rowCount(), 0);
  EXPECT_TRUE(w->Memo1Text().isEmpty());
  EXPECT_FALSE(w->ui().B_Limpa->isEnabled());

  w->answer = true;
  w->ui().B_Pesquisa->click();
  EXPECT_EQ(w->BDS()->rowCount(), 4);
  EXPECT_TRUE(w->Memo1Text().startsWith("-----"));  // no filter line

  // A second No keeps what the last search showed.
  const QString memo = w->Memo1Text();
  w->answer = false;
  w->ui().B_Pesquisa->click();
  EXPECT_EQ(w->BDS()->rowCount(), 4);
  EXPECT_EQ(w->Memo1Text(), memo);
}

TEST_F(Window, FilterLinesAndOperatorBox) {
  WriteSample();
  auto w = Open();
  Ui::TF_Relat& ui = w->ui();
  ui.CheckData->setChecked(false);
  ui.CheckHora->setChecked(true);
  ui.Mask1->setText("08:30");
  ui.Mask2->setText("10:00");
  ui.CheckOpera->setChecked(true);
  // Leaving the box with an id the list holds in another case adds nothing.
  ui.ComboOpera->setFocus();
  ui.ComboOpera->setEditText("ANA");
  ui.Mask1->setFocus();
  EXPECT_EQ(ReadFile("/etc/Operador"), "Ana\nbruno\n");
  // The filter itself compares byte for byte.
  w->B_PesquisaClick();
  EXPECT_EQ(w->BDS()->rowCount(), 0);
  ui.ComboOpera->setEditText("Ana");
  w->B_PesquisaClick();
  EXPECT_EQ(GridColumn(*w, 1), QStringList({"10:00"}));
  EXPECT_TRUE(w->Memo1Text().startsWith(QString::fromUtf8("Das: 08:30 às 10:00\nOperador/Caixa: Ana\n---")));

  // "Não Informado" missing from the file: added first, and to the list.
  ui.ComboOpera->setFocus();
  ui.ComboOpera->setEditText(QString::fromUtf8("Não Informado"));
  ui.Mask1->setFocus();
  EXPECT_EQ(ReadFile("/etc/Operador"), "Não Informado\nAna\nbruno\n");
  QTRY_COMPARE(ui.ComboOpera->count(), 3);
  EXPECT_EQ(ui.ComboOpera->currentText(), QString::fromUtf8("Não Informado"));

  // The operator file gone: the error names it, and no file is made.
  std::filesystem::remove("/etc/Operador");
  ui.ComboOpera->setFocus();
  ui.ComboOpera->setEditText("Carla");
  ui.Mask1->setFocus();
  ASSERT_EQ(w->errors.size(), 1);
  EXPECT_TRUE(w->errors[0].contains("/etc/Operador")) << w->errors[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists("/etc/Operador"));
}

TEST_F(Window, ExportWritesEveryRowOrAnEmptyFile) {
  WriteSample();
  auto w = Open();
  // Empty table: an empty file, ".txt" appended.
  w->saveName = QString::fromStdString(dir / "vazio");
  w->ExportarDBGrid("|", w->saveName);
  EXPECT_TRUE(QFileInfo(w->saveName + ".txt").exists());
  EXPECT_EQ(ReadFile(dir / "vazio.txt"), "");

  w->ui().CheckData->setChecked(false);
  w->ui().B_Pesquisa->click();
  w->saveName = QString::fromStdString(dir / "saida.txt");
  w->ui().B_Export->click();
  EXPECT_EQ(ReadFile(dir / "saida.txt"), "01/01/2022|07:00|Ana|INSATISFEITO|1|\n" + Today(1) +
                                                 "|08:00|Ana|MUITO INSATISFEITO|1|\n" + Today() +
                                                 "|09:00|bruno| SATISFEITO |2|\n" + Today() +
                                                 "|10:00|Ana|MUITO SATISFEITO|1|\n");
  // A cancelled dialog writes nothing; a folder that is missing is an error.
  w->saveName.clear();
  w->ui().B_Export->click();
  w->saveName = QString::fromStdString(dir / "nope/x");
  w->ui().B_Export->click();
  ASSERT_EQ(w->errors.size(), 1);
  EXPECT_TRUE(w->errors[0].contains("nope")) << w->errors[0].toStdString();
}

// The file written is the name typed plus ".txt", or the name itself when it
// ends in ".txt" (in any case): the question before replacing is about that
// file, and only when it is there; "Não" writes nothing.
TEST_F(Window, ExportAsksBeforeReplacingTheFileItWrites) {
  auto w = OpenWithEveryRow();
  ASSERT_EQ(w->BDS()->rowCount(), 4);
  const std::string old = "antigo\n";
  struct Case {
    const char* typed;
    std::vector<const char*> there;  // files made before the click
    bool answer;
    const char* asked;    // the file the question names; none when empty
    const char* written;  // the file that must hold the rows; none when empty
  } cases[] = {
      {"novo", {}, true, "", "novo.txt"},
      {"existe", {"existe.txt"}, false, "existe.txt", ""},
      {"existe", {"existe.txt"}, true, "existe.txt", "existe.txt"},
      {"nome.txt", {}, true, "", "nome.txt"},
      {"nome.txt", {"nome.txt"}, false, "nome.txt", ""},
      {"nome.txt", {"nome.txt"}, true, "nome.txt", "nome.txt"},
      {"NOME.Txt", {"NOME.Txt"}, true, "NOME.Txt", "NOME.Txt"},
      {"nome.txt.bak", {}, true, "", "nome.txt.bak.txt"},
      {"nometxt", {}, true, "", "nometxt.txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.answer ? " yes" : " no"));
    const std::filesystem::path folder = dir / ("caso" + std::to_string(n++));
    std::filesystem::create_directory(folder);
    for (const char* f : c.there) WriteFile(folder / f, old);
    w->questions.clear();
    w->answer = c.answer;
    w->saveName = QString::fromStdString(folder / c.typed);
    w->ui().B_Export->click();
    if (*c.asked) {
      ASSERT_EQ(w->questions.size(), 1);
      const QString asked = QString::fromStdString(folder / c.asked);
      EXPECT_TRUE(w->questions[0].contains(u'"' + asked + u'"')) << w->questions[0].toStdString();
      EXPECT_TRUE(w->questions[0].contains(QString::fromUtf8("já existe"))) << w->questions[0].toStdString();
    } else {
      EXPECT_TRUE(w->questions.isEmpty()) << w->questions.join('\n').toStdString();
    }
    for (const char* f : c.there) {
      if (std::string(f) == c.written) continue;
      EXPECT_EQ(ReadFile(folder / f), old) << f;
    }
    std::set<std::string> expected(c.there.begin(), c.there.end());
    if (*c.written) {
      const std::string rows = ReadFile(folder / c.written);
      EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4) << rows;
      expected.insert(c.written);
    }
    std::set<std::string> files;  // no other file, no temporary left
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.insert(e.path().filename());
    EXPECT_EQ(files, expected);
  }
  EXPECT_TRUE(w->errors.isEmpty()) << w->errors.join('\n').toStdString();

  // The real dialog: a "*.txt" filter, and no question of its own about the name typed.
  bool checked = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(dialog->nameFilters().join(' ').contains("*.txt")) << dialog->nameFilters().join(' ').toStdString();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    checked = true;
    dialog->reject();
  });
  EXPECT_TRUE(w->RealAskSaveFileName().isEmpty());
  EXPECT_TRUE(checked);
}

// Enter on the question before replacing keeps the file: "Não" is its
// default button.
TEST_F(Window, EnterOnTheReplaceQuestionKeepsTheFile) {
  auto w = OpenWithEveryRow();
  ASSERT_EQ(w->BDS()->rowCount(), 4);
  WriteFile(dir / "existe.txt", "antigo\n");
  w->realQuestions = true;
  std::string seen = "no box";
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = box->defaultButton() && box->standardButton(box->defaultButton()) == QMessageBox::No ? "Não" : "other";
    QTest::keyClick(box, Qt::Key_Return);
  });
  w->saveName = QString::fromStdString(dir / "existe");
  w->ui().B_Export->click();
  EXPECT_EQ(seen, "Não");
  EXPECT_EQ(w->questions.size(), 1);
  EXPECT_EQ(ReadFile(dir / "existe.txt"), "antigo\n");
  EXPECT_TRUE(w->errors.isEmpty()) << w->errors.join('\n').toStdString();
}

// The export follows a link only as the kernel's protected-links rule
// allows, whatever the machine's setting: another user's link in a sticky
// folder writable by all (/tmp) is refused, unasked and naming the file; a
// link it follows is asked about as the file it really replaces.
TEST_F(Window, ExportFollowsALinkOnlyAsTheProtectedLinksRuleAllows) {
  auto w = OpenWithEveryRow();
  ASSERT_EQ(w->BDS()->rowCount(), 4);
  const std::string secret = dir / "segredo.txt";
  qjv_testing::MakeFolder(dir / "tmp", 01777);
  WriteFile(secret, "segredo\n", 0640);
  qjv_testing::MakeLink(secret, dir / "tmp/rel.txt", qjv_testing::kNobody);
  qjv_testing::MakeLink(secret, dir / "tmp/meu.txt", 0);

  w->answer = true;
  w->saveName = QString::fromStdString(dir / "tmp/rel");
  w->ui().B_Export->click();
  EXPECT_TRUE(w->questions.isEmpty()) << w->questions.join('\n').toStdString();
  ASSERT_EQ(w->errors.size(), 1);
  EXPECT_TRUE(w->errors[0].contains(QString::fromStdString("\"" + (dir / "tmp/rel.txt") + "\"")))
      << w->errors[0].toStdString();
  EXPECT_TRUE(w->errors[0].contains(QString::fromUtf8("de outro usuário numa pasta compartilhada")))
      << w->errors[0].toStdString();
  EXPECT_EQ(ReadFile(secret), "segredo\n");

  w->errors.clear();
  w->saveName = QString::fromStdString(dir / "tmp/meu.txt");
  w->ui().B_Export->click();
  ASSERT_EQ(w->questions.size(), 1);
  EXPECT_TRUE(w->questions[0].contains(QString::fromUtf8("\"%1\" já existe").arg(QString::fromStdString(secret))))
      << w->questions[0].toStdString();
  EXPECT_TRUE(w->questions[0].contains(QString::fromStdString(dir / "tmp/meu.txt"))) << w->questions[0].toStdString();
  const std::string rows = ReadFile(secret);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4) << rows;
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "tmp/meu.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "tmp/rel.txt"));
  EXPECT_TRUE(w->errors.isEmpty()) << w->errors.join('\n').toStdString();
}

TEST_F(Window, SearchErrors) {
  // A search that cannot finish says why and shows nothing of itself: the
  // grid, the memo, the labels, the charts and the buttons keep what the
  // search before it showed.
  auto w = Open();
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "after a search" : "first search");
    WriteFile(data, Line(Today(), "09:00", "Ana", "SATISFEITO") + Line(Today(), "08:00", "Ana", "INSATISFEITO"));
    if (before) w->ui().B_Pesquisa->click();
    ASSERT_TRUE(w->errors.empty());
    const QStringList grid = GridColumn(*w, 1);
    const QString memo = w->Memo1Text(), nps = w->Label5Caption(), promoters = w->Label6Caption();
    const std::size_t marks = w->BarChart().Marks().size();
    const bool relat = w->ui().B_Relat->isEnabled();
    EXPECT_EQ(grid.size(), before ? 2 : 0);
    // A bad line after good ones.
    WriteFile(data, Line(Today(), "10:00", "Ana", "SATISFEITO") + Line("31/13/2026", "10:00", "Ana", "SATISFEITO") +
                        Line(Today(), "11:00", "Ana", "SATISFEITO"));
    w->ui().B_Pesquisa->click();
    ASSERT_EQ(w->errors.size(), 1);
    EXPECT_EQ(w->errors[0], QString::fromStdString("A data gravada \"31/13/2026\" na linha 2 de \"" + data +
                                                   "\" não é uma data válida."));
    EXPECT_EQ(GridColumn(*w, 1), grid);
    EXPECT_EQ(w->Memo1Text(), memo);
    EXPECT_EQ(w->Label5Caption(), nps);
    EXPECT_EQ(w->Label6Caption(), promoters);
    EXPECT_EQ(w->BarChart().Marks().size(), marks);
    EXPECT_EQ(w->ui().B_Relat->isEnabled(), relat);
    // A data file that cannot be read (a folder) is said and leaves all as it was too.
    std::filesystem::remove(data);
    std::filesystem::create_directory(data);
    w->errors.clear();
    w->ui().B_Pesquisa->click();
    ASSERT_EQ(w->errors.size(), 1);
    EXPECT_TRUE(w->errors[0].contains(QString::fromStdString("\"" + data + "\""))) << w->errors[0].toStdString();
    EXPECT_EQ(GridColumn(*w, 1), grid);
    EXPECT_EQ(w->Memo1Text(), memo);
    std::filesystem::remove(data);
    w->errors.clear();
    // A configuration whose key is not one: said before the data file is
    // looked for, and all as it was too.
    survey::IniFile config(survey::kConfigPath);
    config.WriteString(survey::kSectionDatabase, survey::kKeyChave, "x");
    w->ui().B_Pesquisa->click();
    config.WriteString(survey::kSectionDatabase, survey::kKeyChave, kKey);
    ASSERT_EQ(w->errors.size(), 1);
    EXPECT_TRUE(w->errors[0].contains("Chave")) << w->errors[0].toStdString();
    EXPECT_EQ(w->dataFileMissing, 0);
    EXPECT_EQ(GridColumn(*w, 1), grid);
    EXPECT_EQ(w->Memo1Text(), memo);
    EXPECT_EQ(w->BarChart().Marks().size(), marks);
    w->errors.clear();
  }
  w = Open();
  for (const QString& picture : {TF_Relat::GraficoPath(), TF_Relat::GraficopPath()})
    std::filesystem::remove(picture.toStdString());

  // A chart picture that cannot be written stops the search at that step:
  // the bars are drawn, the pie and the share labels are not, the buttons stay.
  WriteFile(data, Line(Today(), "10:00", "Ana", "SATISFEITO"));
  std::filesystem::create_directories(TF_Relat::GraficoPath().toStdString());
  w->errors.clear();
  w->ui().B_Pesquisa->click();
  std::filesystem::remove(TF_Relat::GraficoPath().toStdString());
  ASSERT_EQ(w->errors.size(), 1);
  EXPECT_EQ(w->errors[0], QString::fromUtf8("Não foi possível gravar a imagem do gráfico \"") + TF_Relat::GraficoPath() +
                              "\".");
  EXPECT_EQ(w->BDS()->rowCount(), 1);
  EXPECT_EQ(w->Label6Caption(), "Promotores:");
  EXPECT_FALSE(w->ui().B_Relat->isEnabled());
  EXPECT_FALSE(QFileInfo::exists(TF_Relat::GraficopPath()));

  // The data file missing: the data-file error.
  std::filesystem::remove(data);
  w->ui().B_Pesquisa->click();
  EXPECT_EQ(w->dataFileMissing, 1);
}

// A picture that cannot be written: the message names the file or folder.
TEST_F(Window, ChartPictureErrorsNameTheFile) {
  auto w = Open();
  WriteFile(dir / "arquivo", "");
  std::filesystem::create_directories(dir / "pasta.jpg");
  const struct {
    std::string path;
    QString error;
  } cases[] = {
      {dir / "arquivo/Grafico.jpg",
       QString::fromUtf8("Não foi possível criar a pasta \"") + QString::fromStdString(dir / "arquivo") + "\"."},
      {dir / "pasta.jpg",
       QString::fromUtf8("Não foi possível gravar a imagem do gráfico \"") + QString::fromStdString(dir / "pasta.jpg") +
           "\"."},
  };
  for (const auto& c : cases) {
    try {
      reports::SaveChartPicture(w->ui().Chart, QString::fromStdString(c.path));
      ADD_FAILURE() << c.path << " written";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
    }
  }
}

// The data file gone: the system's message box, then the whole program ends
// with exit code 0.
TEST_F(Window, MissingDataFileEndsTheProgramAfterItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TF_Relat w;
        QTimer::singleShot(0, [] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          const bool ok = box && box->windowTitle() == "Error Access - Banco de Dados" &&
                          box->icon() == QMessageBox::Critical &&
                          box->text() == QString::fromUtf8(
                                             "Não é possível acessar banco de dados \"QJV_DB\" o mesmo pode ter "
                                             "sido EXCLUÍDO ou CORROMPIDO!          Reinicie o software QJV para "
                                             "criar um NOVO");
          if (!ok) std::_Exit(3);
          box->accept();
        });
        w.Buscar();
        std::_Exit(4);  // not reached: the program ends after the box
      },
      ::testing::ExitedWithCode(0), "");
}

// A pixel of the JPEG at a chart point, compared within JPEG tolerance.
void ExpectColorNear(const QImage& image, QPoint at, QColor expected, const char* what) {
  ASSERT_TRUE(image.rect().contains(at)) << what;
  const QColor got = image.pixelColor(at);
  EXPECT_LE(std::abs(got.red() - expected.red()) + std::abs(got.green() - expected.green()) +
                std::abs(got.blue() - expected.blue()),
            40)
      << what << " at " << at.x() << "," << at.y() << ": " << got.name().toStdString();
}

// A thin red line in the JPEG: the chroma is shared with the pixels beside it,
// so it shows as a dark red rather than pure red; any pixel within a pixel of
// the point will do (a line lands on either side of a fractional edge).
void ExpectRedAround(const QImage& image, QPoint at, const char* what) {
  QColor best;
  int bestMargin = -1000;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const QPoint p = at + QPoint(dx, dy);
      if (!image.rect().contains(p)) continue;
      const QColor got = image.pixelColor(p);
      const int margin = got.red() - std::max(got.green(), got.blue());
      if (margin > bestMargin) bestMargin = margin, best = got;
    }
  EXPECT_GE(bestMargin, 80) << what << " around " << at.x() << "," << at.y() << ": " << best.name().toStdString();
}

// The texts the chart's scene shows (titles and axis labels).
QStringList SceneTexts(QChartView* view) {
  QStringList out;
  for (QGraphicsItem* item : view->scene()->items())
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) out << text->toPlainText();
  return out;
}

// The value axis' tick labels, bottom to top.
QStringList ValueAxisLabels(QChartView* view) {
  auto* axis = qobject_cast<QValueAxis*>(view->chart()->axes(Qt::Vertical).value(0));
  if (!axis || !axis->labelsVisible()) return {};
  QList<QPair<double, QString>> labels;
  for (QGraphicsItem* item : view->scene()->items())
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible()) {
      bool number = false;
      QLocale().toDouble(text->toPlainText(), &number);
      if (number) labels.append({-text->sceneBoundingRect().center().y(), text->toPlainText()});
    }
  std::sort(labels.begin(), labels.end());
  QStringList out;
  for (const auto& l : labels) out << l.second;
  return out;
}

struct BarCase {
  const char* name;
  int counts[4];           // M.INSAT, INSAT, SATIS, M.SATIS
  const char* axisLabels;  // the value axis, bottom to top
  bool pie;
};

TEST_F(Window, ChartPicturesShowEachPointInItsColour) {
  const BarCase cases[] = {
      {"small counts", {2, 3, 4, 5}, "0 1 2 3 4 5 6", true},
      {"a zero and a tall bar", {0, 1, 12, 3}, "0 5 10 15", false},
      {"whole steps only", {1, 8, 2, 0}, "0 2 4 6 8 10", false},
      {"large counts, ungrouped", {123456, 7, 99999, 2000}, "0 50000 100000 150000", false},
  };
  const char* ratings[] = {"MUITO INSATISFEITO", "INSATISFEITO", "SATISFEITO", "MUITO SATISFEITO"};
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lines;
    for (int i = 0; i < 4; ++i)
      if (c.counts[i] > 0) lines += Line(Today(), "10:00", "A", ratings[i], std::to_string(c.counts[i]));
    WriteFile(data, lines);
    auto w = Open();
    w->ui().B_Pesquisa->click();
    ASSERT_TRUE(w->errors.isEmpty()) << w->errors.join("; ").toStdString();
    const QImage bars(TF_Relat::GraficoPath());
    ASSERT_EQ(bars.size(), w->ui().Chart->size());

    QChartView* view = w->ui().Chart;
    QChart* chart = view->chart();
    auto* series = qobject_cast<QStackedBarSeries*>(chart->series().at(0));
    const auto marks = w->BarChart().Marks();
    ASSERT_EQ(marks.size(), 4u);
    const QColor colors[] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 0, 255), QColor(0, 255, 0)};
    const QColor shadow = QApplication::palette().color(QPalette::Inactive, QPalette::Dark);
    const QRectF plot = chart->plotArea();
    const double half = series->barWidth() / 2;
    EXPECT_EQ(ValueAxisLabels(view).join(' '), c.axisLabels) << SceneTexts(view).join(" | ").toStdString();
    for (int i = 0; i < 4; ++i) {
      const std::string what = ratings[i];
      const double y = c.counts[i];
      const QPointF top = chart->mapToPosition(QPointF(i, y), series);
      if (chart->mapToPosition(QPointF(i, 0), series).y() - top.y() > 12) {
        // A quarter up the bar: its colour; beside it, the shadow.
        ExpectColorNear(bars, view->mapFromScene(chart->mapToPosition(QPointF(i, y / 4), series)), colors[i],
                        what.c_str());
        const QPointF right = chart->mapToPosition(QPointF(i + half, y / 4), series);
        ExpectColorNear(bars, view->mapFromScene(right + QPointF(reports::BarChart::kShadowOffset / 2.0 + 0.5, 0)),
                        shadow, (what + " shadow").c_str());
      }
      // The mark: the value, centred above the bar, inside the plot, in a red frame.
      const reports::BarMark& mark = marks[i];
      EXPECT_EQ(mark.text, QString::number(c.counts[i])) << what;
      EXPECT_NEAR(mark.frame.center().x(), top.x(), 1.0) << what;
      EXPECT_LT(mark.frame.bottom(), top.y()) << what;
      EXPECT_GE(mark.frame.top(), plot.top()) << what;
      const QPoint bottomMiddle = view->mapFromScene(QPointF(mark.frame.center().x(), mark.frame.bottom()));
      const QPoint leftMiddle = view->mapFromScene(QPointF(mark.frame.left(), mark.frame.center().y()));
      ExpectRedAround(bars, bottomMiddle, (what + " mark frame").c_str());
      ExpectRedAround(bars, leftMiddle, (what + " mark frame").c_str());
      // Text is black inside the frame.
      int dark = 0;
      for (int x = int(mark.frame.left()) + 2; x < int(mark.frame.right()) - 1; ++x)
        for (int yy = int(mark.frame.top()) + 2; yy < int(mark.frame.bottom()) - 1; ++yy)
          dark += qGray(bars.pixel(view->mapFromScene(QPointF(x, yy)))) < 80;
      EXPECT_GT(dark, 3) << what << " mark text";
    }
    if (c.pie) {  // one set of shares is enough for the slices' colours
      const QImage pie(TF_Relat::GraficopPath());
      ASSERT_EQ(pie.size(), w->ui().ChartP->size());
      QChart* chartP = w->ui().ChartP->chart();
      auto* pieSeries = qobject_cast<QPieSeries*>(chartP->series().at(0));
      const QRectF pieArea = chartP->plotArea();
      const double radius = std::min(pieArea.width(), pieArea.height()) / 2 * pieSeries->pieSize();
      for (QPieSlice* slice : pieSeries->slices()) {
        // Half the radius out along the middle of the slice (angles run clockwise from 12 o'clock).
        const double angle = (slice->startAngle() + slice->angleSpan() / 2) * M_PI / 180;
        const QPointF scene(pieArea.center().x() + radius / 2 * std::sin(angle),
                            pieArea.center().y() - radius / 2 * std::cos(angle));
        const QPoint at = w->ui().ChartP->mapFromScene(chartP->mapToScene(scene));
        ExpectColorNear(pie, at, slice->color(), slice->label().toStdString().c_str());
      }
    }
  }
}

// What the screen holds where the widget is: the window's last painting, not
// a fresh rendering.
QImage OnScreen(QWidget* widget) {
  QWidget* window = widget->window();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  return window->screen()
      ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}
QImage Rendered(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels whose colour differs by more than `tolerance` in some channel.
int DifferingPixels(const QImage& a, const QImage& b, int tolerance = 0) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      n += std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
           std::abs(qBlue(p) - qBlue(q)) > tolerance;
    }
  return n;
}

// Pixels whose brightness differs by more than `tolerance`: a JPEG keeps
// brightness at full resolution, colour only at half.
int DifferingBrightness(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > tolerance;
  return n;
}

// Lets the window paint what is pending, a bounded number of rounds.
void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

std::string Ratings(int mi, int i, int s, int ms) {
  std::string lines;
  const std::pair<const char*, int> counts[] = {
      {"MUITO INSATISFEITO", mi}, {"INSATISFEITO", i}, {"SATISFEITO", s}, {"MUITO SATISFEITO", ms}};
  for (const auto& [rating, n] : counts)
    if (n > 0) lines += Line(Today(), "10:00", "A", rating, std::to_string(n));
  return lines;
}

// One window through searches whose scales differ widely and a clear: the
// screen shows the chart as it is (no label or axis of an earlier scale),
// the picture is the chart as the window shows it, and the scale counts in
// whole numbers.
TEST_F(Window, ChartOnScreenAndInPictureIsTheChartAsItStands) {
  auto w = Open();
  Settle();
  QChartView* view = w->ui().Chart;
  const QImage blank = Rendered(view);
  EXPECT_TRUE(ValueAxisLabels(view).isEmpty());
  const struct {
    const char* name;
    std::string data;
    const char* axis;
  } steps[] = {
      {"three ratings", Ratings(1, 0, 1, 1), "0 1 2"},
      {"a million on one bar", Ratings(0, 3, 1000000, 250000), "0 200000 400000 600000 800000 1000000 1200000"},
      {"back to a few", Ratings(2, 1, 4, 0), "0 1 2 3 4 5"},
      {"none kept", Line("01/01/2022", "07:00", "Ana", "INSATISFEITO"), "0 1"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    WriteFile(data, step.data);
    w->ui().B_Pesquisa->click();
    ASSERT_TRUE(w->errors.isEmpty()) << w->errors.join("; ").toStdString();
    Settle();
    const QImage shown = Rendered(view);
    EXPECT_EQ(DifferingPixels(OnScreen(view), shown), 0);
    EXPECT_EQ(ValueAxisLabels(view).join(' '), step.axis);
    // The JPEG against the window's chart: its scale, bars and marks where
    // the window has them (JPEG noise aside).
    const QImage picture = QImage(TF_Relat::GraficoPath()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), view->size());
    EXPECT_LT(DifferingBrightness(picture, shown, 40), 5);
  }
  w->ui().B_Limpa->click();
  Settle();
  EXPECT_TRUE(ValueAxisLabels(view).isEmpty());
  EXPECT_TRUE(w->BarChart().Marks().empty());
  EXPECT_EQ(DifferingPixels(Rendered(view), blank), 0) << "the cleared chart differs from a new window's";
  EXPECT_EQ(DifferingPixels(OnScreen(view), blank), 0);
}

// Nothing kept: the pie is empty, no border line from its centre.
TEST_F(Window, PieOfNothingIsEmpty) {
  WriteFile(data, Line("01/01/2022", "07:00", "Ana", "INSATISFEITO"));
  auto w = Open();
  w->ui().B_Pesquisa->click();
  ASSERT_TRUE(w->errors.isEmpty()) << w->errors.join("; ").toStdString();
  EXPECT_EQ(w->Label6Caption(), "Promotores: 0,00%");
  for (const QImage& pie : {Rendered(w->ui().ChartP), QImage(TF_Relat::GraficopPath())}) {
    ASSERT_FALSE(pie.isNull());
    int dark = 0;
    for (int y = 0; y < pie.height(); ++y)
      for (int x = 0; x < pie.width(); ++x) dark += qGray(pie.pixel(x, y)) < 100;
    EXPECT_EQ(dark, 0);
  }
}

// A search or an export: the waiting cursor while the work runs, the normal
// one after, however it ends; the search shows the cleared window first.
TEST_F(Window, LongWorkShowsTheClearedWindowAndTheWaitingCursor) {
  WriteSample();
  auto w = Open();
  w->ui().B_Pesquisa->click();
  Settle();
  ASSERT_EQ(w->BarChart().Marks().size(), 4u);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  QChartView* view = w->ui().Chart;
  std::vector<std::string> seen;
  w->duringWork = [&] {
    const QCursor* cursor = QApplication::overrideCursor();
    seen.push_back(cursor && cursor->shape() == Qt::WaitCursor ? "waiting" : "not waiting");
    if (w->dataFileMissing == 0) return;
    // On screen already: blank charts, empty grid and memo.
    EXPECT_TRUE(w->BarChart().Marks().empty());
    EXPECT_EQ(w->BDS()->rowCount(), 0);
    EXPECT_TRUE(w->Memo1Text().isEmpty());
    EXPECT_EQ(DifferingPixels(OnScreen(view), Rendered(view)), 0) << "the last search's chart still on screen";
    for (QWidget* shown : {static_cast<QWidget*>(w->ui().Memo1), static_cast<QWidget*>(w->ui().DBGrid)})
      EXPECT_EQ(DifferingPixels(OnScreen(shown), Rendered(shown)), 0) << shown->objectName().toStdString();
  };
  // The export stops at a missing folder, the search at a missing data file.
  w->saveName = QString::fromStdString(dir / "nope/x");
  w->ui().B_Export->click();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  std::filesystem::remove(data);
  w->ui().B_Pesquisa->click();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"waiting", "waiting"}));

  // An error box over the work is read with the normal cursor.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QString boxCursor = "no box";
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    const QCursor* cursor = QApplication::overrideCursor();
    boxCursor = cursor && cursor->shape() == Qt::ArrowCursor ? "arrow" : "other";
    box->accept();
  });
  w->RealShowError("falhou");
  EXPECT_EQ(boxCursor, "arrow");
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  QApplication::restoreOverrideCursor();
}

// The yardstick of the readability test below, against ratios worked out by
// hand from the guidelines' definition (sRGB channels, luminance weights
// 0.2126/0.7152/0.0722, (lighter + 0.05) / (darker + 0.05)).
TEST(Contrast, KnownRatios) {
  using reports::ContrastRatio;
  struct Case {
    const char *a, *b;
    double ratio;
  } cases[] = {
      {"#000000", "#ffffff", 21.0},   // 1.05 / 0.05
      {"#ffffff", "#000000", 21.0},   // either way round
      {"#777777", "#777777", 1.0},    // a colour on itself
      {"#ff0000", "#ffffff", 3.998},  // 1.05 / 0.2626
      {"#0000ff", "#ffffff", 8.592},  // 1.05 / 0.1222
      {"#00ff00", "#000000", 15.304}, // 0.7652 / 0.05
      {"#ffff00", "#000000", 19.556}, // 0.9778 / 0.05
      {"#808080", "#ffffff", 3.949},  // grey 128: luminance 0.2159
      {"#777777", "#ffffff", 4.478},  // grey 119: luminance 0.1845
      {"#050505", "#000000", 1.030},  // below the knee: 0.0196 / 12.92 = 0.00152
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " on " + c.b);
    EXPECT_NEAR(ContrastRatio(QColor(QString::fromLatin1(c.a)), QColor(QString::fromLatin1(c.b))), c.ratio, 0.005);
  }
}

// The switched-off filter groups keep the filters' grey background and texts
// that read on it (3:1 at least).
TEST_F(Window, DisabledFiltersStayReadable) {
  auto w = Open();
  Ui::TF_Relat& ui = w->ui();
  ui.CheckData->setChecked(false);
  const QColor background = ui.GP->palette().color(QPalette::Window);
  EXPECT_EQ(background, QApplication::palette().color(QPalette::Active, QPalette::Mid));
  for (QGroupBox* group : {ui.GroupData, ui.GroupHora, ui.GroupOpera}) {
    ASSERT_FALSE(group->isEnabled());
    QList<QWidget*> widgets = group->findChildren<QWidget*>();
    widgets << group;
    for (QWidget* widget : widgets) {
      if (!widget->isVisible()) continue;
      SCOPED_TRACE(widget->objectName().toStdString());
      const QPalette pal = widget->palette();
      EXPECT_GE(reports::ContrastRatio(pal.color(QPalette::Disabled, QPalette::WindowText), background), 3.0);
      // Edits draw their text on their own background.
      EXPECT_GE(
          reports::ContrastRatio(pal.color(QPalette::Disabled, QPalette::Text),
                                 pal.color(QPalette::Disabled, QPalette::Base)),
          3.0);
    }
  }
}

// The window's texts and the chart's value marks use the one list of faces
// standing in for Tahoma.
TEST_F(Window, TextsAndMarksUseTheTahomaStandIns) {
  WriteSample();
  auto w = Open();
  w->ui().B_Pesquisa->click();
  EXPECT_EQ(w->font().families(), reports::TahomaFamilies());
  int marks = 0;
  for (QGraphicsItem* item : w->ui().Chart->scene()->items())
    if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
      EXPECT_EQ(text->font().families(), reports::TahomaFamilies());
      ++marks;
    }
  EXPECT_EQ(marks, 4);
}

// Typed into a picker, a two-digit year is one from 1941 to 2040.
TEST_F(Window, TwoDigitYearsFallFrom1941To2040) {
  auto w = Open();
  QDateEdit* picker = w->ui().DateTimePicker2;  // no earliest-date limit
  const struct {
    const char* typed;
    QDate date;
  } cases[] = {
      {"050341", QDate(1941, 3, 5)}, {"050399", QDate(1999, 3, 5)}, {"050300", QDate(2000, 3, 5)},
      {"050340", QDate(2040, 3, 5)}, {"05032051", QDate(2051, 3, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    picker->setFocus();
    picker->setSelectedSection(QDateTimeEdit::DaySection);
    QTest::keyClicks(picker, QString::fromLatin1(c.typed));  // a full section moves to the next
    QTest::keyClick(picker, Qt::Key_Enter);
    EXPECT_EQ(picker->date(), c.date) << picker->text().toStdString();
  }
  // The start picker keeps its earliest date: a year before it gives that date.
  QDateEdit* start = w->ui().DateTimePicker1;
  start->setFocus();
  start->setSelectedSection(QDateTimeEdit::DaySection);
  QTest::keyClicks(start, QStringLiteral("050341"));
  QTest::keyClick(start, Qt::Key_Enter);
  EXPECT_EQ(start->date(), QDate(2021, 7, 1)) << start->text().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
