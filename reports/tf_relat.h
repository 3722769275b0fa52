// The report window: filters, the record search, statistics and NPS, the
// two charts, the result grid, the text export and the clear button.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "reports/rating_statistics.h"
#include "reports/record_search.h"
#include "reports/result_model.h"
#include "reports/survey_charts.h"

namespace Ui {
class TF_Relat;
}

namespace rpt {
class Report;
class ReportDataSource;
struct ReportObject;
}  // namespace rpt

class TF_Relat : public QWidget {
  Q_OBJECT

 public:
  explicit TF_Relat(QWidget* parent = nullptr);
  ~TF_Relat() override;

  // The controls by their names (ui().Memo1, ui().Label5, ui().B_Relat, ...).
  Ui::TF_Relat& ui() const { return *ui_; }

  // What the printed report reads.
  reports::ResultModel* BDS() const { return BDS_; }
  QString Memo1Text() const;
  QString Label5Caption() const;
  QString Label6Caption() const;
  QString Label7Caption() const;
  QString Label8Caption() const;
  // The bar chart as drawn (its value marks and shadows).
  const reports::BarChart& BarChart() const { return *chart_; }
  static QString GraficoPath();   // DiretorioApp + "Arquivos/Grafico.jpg"
  static QString GraficopPath();  // DiretorioApp + "Arquivos/Graficop.jpg"

  // The folder of the program's executable, ending in "/"; set by every window.
  static QString DiretorioApp();

  // Steps callable on their own (tests, the printed report).
  void CarregaOPera();
  void GravaOpera();
  void Buscar();
  void SaveGraficoColuna();
  void SaveGraficoPizza();
  // Writes the grid to ExportFileName(fileName).
  void ExportarDBGrid(const QString& separator, const QString& fileName);
  // The file the export writes for the name chosen: the name as it is when it
  // ends in ".txt" (in any case), else the name plus ".txt".
  static QString ExportFileName(const QString& name);

  // The printed report (report_print.cpp): the engine, its data adapter over
  // BDS and its per-object enter event.
  std::shared_ptr<rpt::Report> Report;
  std::shared_ptr<rpt::ReportDataSource> DBDataSet;
  void ReportEnterRect(QString& text, const rpt::ReportObject& view);

 public slots:
  void CheckDataChange();
  void CheckHoraChange();
  void CheckOperaChange();
  void ComboOperaExit();
  void B_PesquisaClick();
  void B_RelatClick();
  void B_ExportClick();
  void B_LimpaClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The dialogs, one place each.
  virtual bool AskYesNo(const QString& text);
  // The export's question before replacing a file; "Não" is its default button.
  virtual bool AskReplace(const QString& text);
  virtual QString AskSaveFileName();
  virtual void ShowError(const QString& text);
  // The data-file error: its message box, then the whole program ends.
  virtual void DataFileMissing();

 private:
  void FormCreate();
  // Reads the data-file path and the record key; false when the search
  // cannot start (the error already shown).
  bool CarregaLista(std::string& path, std::string& key);
  void LoadOperatorList();
  QString DateText(const QDate& date) const;
  reports::SearchFilters Filters() const;
  void ClearCharts();
  void ClearForSearch();
  void RestoreShown();
  void ShowNpsZone(reports::NpsZone zone);

  std::unique_ptr<Ui::TF_Relat> ui_;
  reports::ResultModel* BDS_;
  // The charts' point lists, as the last search left them.
  std::vector<reports::ChartPoint> ListChart, ListChartPizza;
  // What the window showed before a search cleared it, while that search runs.
  struct Shown {
    std::vector<reports::ChartPoint> bar, pie;
    QString memo;
    reports::ResultRows rows;
  };
  std::optional<Shown> shownBefore_;
  std::unique_ptr<reports::BarChart> chart_;
  std::unique_ptr<reports::PieChart> chartP_;
  QStringList ListaOpera;
  QString datePattern_;
  char decimalSeparator_ = ',';
};

// The newest report window.
extern TF_Relat* F_Relat;
