#include "reports/tf_relat.h"

#include <QApplication>
#include <QChartView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "busy_cursor.h"
#include "regular_file.h"
#include "posix/posix.h"
#include "posix/resolve_links.h"
#include "screen/screen_fit.h"
#include "reports/contrast.h"
#include "reports/grid_export.h"
#include "reports/program_exit.h"
#include "reports/survey_charts.h"
#include "reports/window_font.h"
#include "survey/ini_file.h"
#include "survey/operator_file.h"
#include "survey/record.h"
#include "ui_tf_relat.h"

TF_Relat* F_Relat = nullptr;

namespace {

QString gDiretorioApp;

QString FromStd(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ToStd(const QString& s) { return s.toStdString(); }

// The locale's short date order with two-digit day and month, a four-digit
// year and "/" between them.
QString SlashDatePattern(const QLocale& locale) {
  const QString format = locale.dateFormat(QLocale::ShortFormat);
  const qsizetype d = format.indexOf('d'), m = format.indexOf('M'), y = format.indexOf('y');
  if (d < 0 || m < 0 || y < 0) return "dd/MM/yyyy";
  std::pair<qsizetype, QString> parts[] = {{d, "dd"}, {m, "MM"}, {y, "yyyy"}};
  std::sort(std::begin(parts), std::end(parts));
  return parts[0].second + "/" + parts[1].second + "/" + parts[2].second;
}

void SetTextColor(QWidget* w, const QColor& color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color);
  w->setPalette(pal);
}

void SetBackground(QWidget* w, const QColor& color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
}

// The greyed text as the style has it, taken towards black (or white on a
// dark background) until it reads at 3:1 against every background given.
QColor ReadableGrey(const QColor& grey, std::initializer_list<QColor> backgrounds) {
  auto all = [&](auto test) { return std::all_of(backgrounds.begin(), backgrounds.end(), test); };
  const bool dark = all([](const QColor& b) { return reports::RelativeLuminance(b) < 0.18; });
  const double end = dark ? 1.0 : 0.0;
  auto mix = [&](double from, double t) { return from + (end - from) * t; };
  for (int step = 0; step <= 20; ++step) {
    const double t = step / 20.0;
    const QColor c = QColor::fromRgbF(mix(grey.redF(), t), mix(grey.greenF(), t), mix(grey.blueF(), t));
    if (all([&](const QColor& b) { return reports::ContrastRatio(c, b) >= 3.0; })) return c;
  }
  return dark ? QColor(Qt::white) : QColor(Qt::black);
}

using rpt::BusyCursor;

const char kNoFilterQuestion[] =
    "Não foram selecionados filtros para a Pesquisa!\n"
    "Isso Resultará em uma busca completa pelo Banco de Dados. Deseja realmente continuar?";

}  // namespace

TF_Relat::TF_Relat(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TF_Relat>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(972, 703);
  screen::PlaceOnScreen(this, QPoint(270, 0));

  const QFont tahoma = reports::TahomaFont(13, true);
  setFont(tahoma);
  QFont big = tahoma;
  big.setPixelSize(15);
  ui_->B_Pesquisa->setFont(big);
  ui_->B_Relat->setFont(big);
  QFont regular = tahoma;
  regular.setBold(false);
  // One pixel less than the rest: a whole date beside the drop-down button
  // within the picker's 89 pixels, also in the wider fallback faces.
  regular.setPixelSize(12);
  ui_->DateTimePicker1->setFont(regular);
  ui_->DateTimePicker2->setFont(regular);
  SetBackground(ui_->GP, QApplication::palette().color(QPalette::Active, QPalette::Mid));
  {
    // The style's greyed text hardly shows on the filters' darker grey: the
    // switched-off groups keep a grey that still reads.
    QPalette pal = ui_->GP->palette();
    const QColor grey =
        ReadableGrey(pal.color(QPalette::Disabled, QPalette::WindowText),
                     {pal.color(QPalette::Active, QPalette::Window), pal.color(QPalette::Disabled, QPalette::Base)});
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      pal.setColor(QPalette::Disabled, role, grey);
    ui_->GP->setPalette(pal);
  }
  SetBackground(ui_->Label6, QColor(0, 255, 0));
  SetBackground(ui_->Label7, QColor(255, 255, 0));
  SetBackground(ui_->Label8, QColor(255, 0, 0));

  const QLocale locale;
  datePattern_ = SlashDatePattern(locale);
  const QString point = locale.decimalPoint();
  decimalSeparator_ = point.size() == 1 && point[0].unicode() < 128 ? static_cast<char>(point[0].unicode()) : ',';
  for (QDateEdit* picker : {ui_->DateTimePicker1, ui_->DateTimePicker2}) {
    picker->setDisplayFormat(datePattern_);
    picker->setMaximumDate(QDate(9999, 12, 31));
  }
  ui_->DateTimePicker1->setMinimumDate(QDate(2021, 7, 1));
  ui_->DateTimePicker2->setMinimumDate(QDate(100, 1, 1));

  BDS_ = new reports::ResultModel(this);
  ui_->DBGrid->setModel(BDS_);
  ui_->DBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Cut, not elided: "MUITO ..." would hide which of the two "MUITO" ratings a
  // row holds in the 14-character rating column.
  ui_->DBGrid->setTextElideMode(Qt::ElideNone);
  ui_->DBGrid->setWordWrap(false);
  QHeaderView* rowsHeader = ui_->DBGrid->verticalHeader();
  rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
  rowsHeader->setDefaultSectionSize(ui_->DBGrid->fontMetrics().height() + 4);
  rowsHeader->setMinimumWidth(12);
  rowsHeader->setDefaultAlignment(Qt::AlignRight);
  QHeaderView* columns = ui_->DBGrid->horizontalHeader();
  const int charWidth = ui_->DBGrid->fontMetrics().horizontalAdvance('0');
  for (int c = 0; c < reports::ResultRow::kFieldCount; ++c)
    columns->resizeSection(c, reports::ResultModel::WidthInChars(c) * charWidth + 12);

  chart_ = std::make_unique<reports::BarChart>(ui_->Chart);
  chartP_ = std::make_unique<reports::PieChart>(ui_->ChartP);

  connect(ui_->CheckData, &QCheckBox::toggled, this, &TF_Relat::CheckDataChange);
  connect(ui_->CheckHora, &QCheckBox::toggled, this, &TF_Relat::CheckHoraChange);
  connect(ui_->CheckOpera, &QCheckBox::toggled, this, &TF_Relat::CheckOperaChange);
  connect(ui_->B_Pesquisa, &QPushButton::clicked, this, &TF_Relat::B_PesquisaClick);
  connect(ui_->B_Relat, &QPushButton::clicked, this, &TF_Relat::B_RelatClick);
  connect(ui_->B_Export, &QPushButton::clicked, this, &TF_Relat::B_ExportClick);
  connect(ui_->B_Limpa, &QPushButton::clicked, this, &TF_Relat::B_LimpaClick);
  ui_->ComboOpera->installEventFilter(this);
  // The operator filter compares byte for byte: leaving the box must not
  // swap the typed text for a list item that differs only in letter case.
  ui_->ComboOpera->completer()->setCaseSensitivity(Qt::CaseSensitive);

  FormCreate();
  F_Relat = this;
}

TF_Relat::~TF_Relat() {
  if (F_Relat == this) F_Relat = nullptr;
}

void TF_Relat::FormCreate() {
  ui_->B_Relat->setEnabled(false);
  ui_->B_Export->setEnabled(false);
  ui_->B_Limpa->setEnabled(false);
  LoadOperatorList();
  ui_->ComboOpera->setEditText(QString::fromUtf8(survey::kNaoInformado));
  ClearCharts();
  ui_->Memo1->clear();
  ui_->GroupHora->setEnabled(false);
  ui_->GroupOpera->setEnabled(false);
  gDiretorioApp = QCoreApplication::applicationDirPath() + "/";
  const QDate today = QDate::currentDate();
  ui_->DateTimePicker2->setDate(today);
  ui_->DateTimePicker1->setDate(today.addDays(-1));
  BDS_->Close();
  ui_->Label5->setText("*Fator NPS*");
}

QString TF_Relat::DiretorioApp() {
  if (gDiretorioApp.isEmpty()) gDiretorioApp = QCoreApplication::applicationDirPath() + "/";
  return gDiretorioApp;
}
QString TF_Relat::GraficoPath() { return DiretorioApp() + "Arquivos/Grafico.jpg"; }
QString TF_Relat::GraficopPath() { return DiretorioApp() + "Arquivos/Graficop.jpg"; }

QString TF_Relat::Memo1Text() const { return ui_->Memo1->toPlainText(); }
QString TF_Relat::Label5Caption() const { return ui_->Label5->text(); }
QString TF_Relat::Label6Caption() const { return ui_->Label6->text(); }
QString TF_Relat::Label7Caption() const { return ui_->Label7->text(); }
QString TF_Relat::Label8Caption() const { return ui_->Label8->text(); }

void TF_Relat::CheckDataChange() { ui_->GroupData->setEnabled(ui_->CheckData->isChecked()); }
void TF_Relat::CheckHoraChange() { ui_->GroupHora->setEnabled(ui_->CheckHora->isChecked()); }
void TF_Relat::CheckOperaChange() { ui_->GroupOpera->setEnabled(ui_->CheckOpera->isChecked()); }

// A missing or unreadable operator file leaves the list empty: the window
// still opens (the main window creates the file at its start).
void TF_Relat::LoadOperatorList() {
  QStringList items;
  try {
    for (const std::string& line : survey::ReadOperatorLines()) items << FromStd(line);
  } catch (const std::exception&) {
  }
  const QString text = ui_->ComboOpera->currentText();
  ui_->ComboOpera->clear();
  ui_->ComboOpera->addItems(items);
  ui_->ComboOpera->setCurrentIndex(-1);
  ui_->ComboOpera->setEditText(text);
}

void TF_Relat::CarregaOPera() {
  ListaOpera.clear();
  for (const std::string& line : survey::ReadOperatorLines()) ListaOpera << FromStd(line);
}

void TF_Relat::GravaOpera() {
  CarregaOPera();
  const std::string id = ToStd(ui_->ComboOpera->currentText());
  survey::AddOperatorIfMissing(id, survey::DesktopOperatorLine(id));
}

bool TF_Relat::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->ComboOpera && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
    ComboOperaExit();
  return QWidget::eventFilter(watched, event);
}

void TF_Relat::ComboOperaExit() {
  try {
    CarregaOPera();
    std::vector<std::string> lines;
    for (const QString& l : ListaOpera) lines.push_back(ToStd(l));
    if (survey::OperatorListed(lines, ToStd(ui_->ComboOpera->currentText()))) return;
    GravaOpera();
  } catch (const std::exception& e) {
    ShowError(FromStd(e.what()));
    return;
  }
  QTimer::singleShot(500, this, [this] { LoadOperatorList(); });
}

bool TF_Relat::CarregaLista(std::string& path, std::string& key) {
  try {
    const survey::IniFile config(survey::kConfigPath);
    path = config.ReadString(survey::kSectionDatabase, survey::kKeyCaminho);
    key = survey::RecordKey(config);
  } catch (const std::exception& e) {
    ShowError(FromStd(e.what()));
    return false;
  }
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    DataFileMissing();
    return false;
  }
  return true;
}

void TF_Relat::DataFileMissing() { program_exit::BancoDeDadosAusente(this); }

bool TF_Relat::AskYesNo(const QString& text) {
  return QMessageBox::question(this, QString(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TF_Relat::AskReplace(const QString& text) {
  // Enter keeps the file: only a click on "Sim" replaces it.
  return QMessageBox::question(this, QString(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

QString TF_Relat::AskSaveFileName() {
  // The file written may be the name typed plus ".txt", and a link is followed:
  // B_ExportClick asks about the file really replaced, so the dialog's own
  // question (about the name typed) is off.
  return QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("Arquivos de texto (*.txt)"), nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

void TF_Relat::ShowError(const QString& text) {
  // An error in the midst of long work is read with the normal cursor.
  const bool busy = QApplication::overrideCursor() != nullptr;
  if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
  QMessageBox::critical(this, windowTitle(), text);
  if (busy) QApplication::restoreOverrideCursor();
}

void TF_Relat::B_PesquisaClick() {
  if (!ui_->CheckData->isChecked() && !ui_->CheckHora->isChecked() && !ui_->CheckOpera->isChecked() &&
      !AskYesNo(QString::fromUtf8(kNoFilterQuestion)))
    return;
  ClearForSearch();
  const BusyCursor busy;
  Buscar();
}

void TF_Relat::ClearForSearch() {
  // The cleared window on screen before the work starts, not the last result;
  // what it showed is kept so a search that does not finish can put it back.
  shownBefore_ = Shown{ListChart, ListChartPizza, ui_->Memo1->toPlainText(), BDS_->rows()};
  ClearCharts();
  BDS_->Close();
  ui_->Memo1->clear();
  // The grid lays its headers out later; the old row headers would stay.
  ui_->DBGrid->doItemsLayout();
  repaint();
}

void TF_Relat::RestoreShown() {
  if (!shownBefore_) return;
  Shown before = std::move(*shownBefore_);
  shownBefore_.reset();
  ListChart = std::move(before.bar);
  ListChartPizza = std::move(before.pie);
  chart_->Show(ListChart);
  chartP_->Show(ListChartPizza);
  BDS_->SetRows(std::move(before.rows));
  if (BDS_->rowCount() > 0) ui_->DBGrid->setCurrentIndex(BDS_->index(0, 0));
  ui_->DBGrid->doItemsLayout();
  ui_->Memo1->setPlainText(before.memo);
}

QString TF_Relat::DateText(const QDate& date) const { return date.toString(datePattern_); }

reports::SearchFilters TF_Relat::Filters() const {
  reports::SearchFilters f;
  f.byDate = ui_->CheckData->isChecked();
  const QDate from = ui_->DateTimePicker1->date(), to = ui_->DateTimePicker2->date();
  f.dateFrom = {from.year(), from.month(), from.day()};
  f.dateTo = {to.year(), to.month(), to.day()};
  f.byTime = ui_->CheckHora->isChecked();
  f.timeFrom = ToStd(ui_->Mask1->text());
  f.timeTo = ToStd(ui_->Mask2->text());
  f.byOperator = ui_->CheckOpera->isChecked();
  f.opera = ToStd(ui_->ComboOpera->currentText());
  return f;
}

void TF_Relat::ClearCharts() {
  ListChart.clear();
  ListChartPizza.clear();
  chart_->Show(ListChart);
  chartP_->Show(ListChartPizza);
}

void TF_Relat::ShowNpsZone(reports::NpsZone zone) {
  const reports::ZoneLook look = reports::ZoneOf(zone);
  QFont font = ui_->Label5->font();
  font.setBold(true);
  font.setPointSize(11);
  ui_->Label5->setFont(font);
  SetTextColor(ui_->Label5, QColor(look.r, look.g, look.b));
  ui_->Label5->setText(QString::fromUtf8(look.caption));
}

void TF_Relat::Buscar() {
  std::string path, key;
  if (!CarregaLista(path, key)) {
    RestoreShown();
    return;
  }
  const reports::SearchFilters filters = Filters();
  reports::SearchResult result;
  try {
    reports::SearchDataFile(key, path, filters, result);
  } catch (const std::exception& e) {
    // A search that did not finish shows nothing of itself: the table, the
    // grid, the memo and the charts show again what they showed before it.
    RestoreShown();
    ShowError(FromStd(e.what()));
    return;
  }
  shownBefore_.reset();
  ClearCharts();
  BDS_->SetRows(std::move(result.rows));
  // The row added last is the current one: the first in the grid.
  if (BDS_->rowCount() > 0) ui_->DBGrid->setCurrentIndex(BDS_->index(0, 0));

  QStringList lines;
  if (filters.byDate)
    lines << "De: " + DateText(ui_->DateTimePicker1->date()) + QString::fromUtf8(" à ") +
                 DateText(ui_->DateTimePicker2->date());
  if (filters.byTime) lines << "Das: " + ui_->Mask1->text() + QString::fromUtf8(" às ") + ui_->Mask2->text();
  if (filters.byOperator) lines << "Operador/Caixa: " + ui_->ComboOpera->currentText();
  const reports::RatingStatistics stats = reports::RatingStatistics::From(result.counts);
  for (const std::string& line : stats.SummaryLines(decimalSeparator_)) lines << FromStd(line);
  ui_->Memo1->setPlainText(lines.join('\n'));

  QStringList hint;
  for (const std::string& line : reports::NpsHintLines()) hint << FromStd(line);
  ui_->Label5->setToolTip(hint.join('\n'));
  ShowNpsZone(stats.zone);

  try {
    ListChart = reports::BarPoints(result.counts);
    chart_->Show(ListChart);
    SaveGraficoColuna();
    ListChartPizza = reports::PiePoints(stats);
    chartP_->Show(ListChartPizza);
    ui_->Label6->setText("Promotores: " + FromStd(reports::FormatPercent(stats.muitoSatisfeito, decimalSeparator_)) + "%");
    ui_->Label7->setText("Neutros: " + FromStd(reports::FormatPercent(stats.satisfeito, decimalSeparator_)) + "%");
    ui_->Label8->setText("Detratores: " + FromStd(reports::FormatPercent(stats.detratores, decimalSeparator_)) + "%");
    SaveGraficoPizza();
  } catch (const std::exception& e) {
    ShowError(FromStd(e.what()));
    return;
  }
  ui_->B_Relat->setEnabled(true);
  ui_->B_Export->setEnabled(true);
  ui_->B_Limpa->setEnabled(true);
}

void TF_Relat::SaveGraficoColuna() { reports::SaveChartPicture(ui_->Chart, GraficoPath()); }
void TF_Relat::SaveGraficoPizza() { reports::SaveChartPicture(ui_->ChartP, GraficopPath()); }

void TF_Relat::B_ExportClick() {
  if (BDS_->rowCount() > 0) ui_->DBGrid->setCurrentIndex(BDS_->index(0, 0));
  ui_->DBGrid->setFocus();
  const QString name = AskSaveFileName();
  if (name.isEmpty()) return;
  const QString target = ExportFileName(name);
  // The question names the file really replaced, the one a link leads to. A
  // link that is not followed is refused by the export itself, unasked; a
  // missing folder too.
  std::string replaced, refused;
  if (qjv::posix::ResolveLinks(ToStd(target), replaced, refused) == 0 && qjv::posix::EntryExists(replaced)) {
    if (!AskReplace(rpt::ReplaceQuestion(target, FromStd(replaced)))) return;
  }
  const BusyCursor busy;
  ExportarDBGrid("|", name);
}

QString TF_Relat::ExportFileName(const QString& name) {
  return name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive) ? name : name + ".txt";
}

void TF_Relat::ExportarDBGrid(const QString& separator, const QString& fileName) {
  try {
    reports::ExportRows(BDS_->rows(), ToStd(separator), ToStd(ExportFileName(fileName)));
  } catch (const std::exception& e) {
    ShowError(FromStd(e.what()));
    return;
  }
  // The export walks the table to its end: the last row is the current one.
  if (BDS_->rowCount() > 0) ui_->DBGrid->setCurrentIndex(BDS_->index(BDS_->rowCount() - 1, 0));
}

void TF_Relat::B_LimpaClick() {
  ClearCharts();
  BDS_->Close();
  ui_->Memo1->clear();
  ui_->Label5->setText("*Fator NPS*");
  ui_->Label6->setText("Promotores:");
  ui_->Label7->setText("Neutros:");
  ui_->Label8->setText("Detratores:");
  ui_->B_Relat->setEnabled(false);
  ui_->B_Export->setEnabled(false);
}
