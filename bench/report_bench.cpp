// The printed report over 1 000 000 rows: preparing the pages plus drawing the
// first one, next to the search that fills the result table from the same data
// file in the same run. Counters give the memory of the result table and of
// the prepared report's row texts once every page is filled.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "report_engine.h"
#include "report_render.h"
#include "reports/record_search.h"
#include "reports/report_print.h"
#include "reports/result_model.h"
#include "survey/record.h"

namespace {

constexpr int kRows = 1000000;
const std::string kKey = "Rp4Nz8Kd2";

// A data file of kRows records, written once per run.
struct DataFile {
  std::string path;
  DataFile() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/report-bench.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl + "/QJV_DB";
    std::ofstream out(path, std::ios::binary);
    const char* ratings[] = {"MUITO SATISFEITO", "SATISFEITO", "INSATISFEITO", "MUITO INSATISFEITO"};
    for (int i = 0; i < kRows; ++i) {
      const std::string hora = (i / 60 % 24 < 10 ? "0" : "") + std::to_string(i / 60 % 24) + ":" +
                               (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
      out << survey::RecordLine(kKey, {"13/12/2026", hora, "CX" + std::to_string(i % 40), ratings[i % 4], "1"})
          << '\n';
    }
  }
  ~DataFile() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
  }
};

DataFile& Data() {
  static DataFile file;
  return file;
}

reports::SearchFilters NoFilters() { return {}; }

void BM_Search(benchmark::State& state) {
  for (auto _ : state) {
    reports::SearchResult result;
    reports::SearchDataFile(kKey, Data().path, NoFilters(), result);
    benchmark::DoNotOptimize(result.rows.size());
  }
  state.counters["rows"] = kRows;
}

void BM_PrepareAndFirstPage(benchmark::State& state) {
  reports::SearchResult result;
  reports::SearchDataFile(kKey, Data().path, NoFilters(), result);
  reports::ResultModel table;
  table.SetRows(std::move(result.rows));
  reports::ResultDataSource source(&table);
  rpt::Report report;
  report.LoadFromFile(QStringLiteral(QJV_REPORT_TEMPLATE));
  report.SetDataSource(QStringLiteral("DBDataSet"), &source);
  // an enter event like the window's: five names compared for every object
  const QString names[] = {"Memo14", "Memo17", "Memo18", "Memo19", "Memo21"};
  report.SetEnterRect([&names](QString& text, const rpt::ReportObject& o) {
    for (const QString& n : names)
      if (o.name == n) text = n;
  });
  QImage page(1240, 1754, QImage::Format_RGB32);  // A4 at 150 dpi
  for (auto _ : state) {
    report.PrepareReport();
    const auto prepared = report.Prepared();
    page.fill(Qt::white);
    QPainter p(&page);
    p.scale(page.width() / prepared->page.width, page.width() / prepared->page.width);
    rpt::DrawPage(p, *prepared, 0);
  }
  // memory once every page is filled (saving or a search does that), beside the table's
  const auto prepared = report.Prepared();
  prepared->FillAll();
  double rowBytes = 0;
  for (const rpt::PreparedPage& p : prepared->pages)
    rowBytes += double(p.rowBytes.capacity() + p.rowEnds.capacity() * qsizetype(sizeof(quint32)));
  state.counters["pages"] = prepared->PageCount();
  // the table holds the file's text and one line position a row (4 bytes in a file under 4 GiB)
  state.counters["table_rows_MB"] = double(table.rows().size() * 4) / 1e6;
  state.counters["report_rows_MB"] = rowBytes / 1e6;
}

BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrepareAndFirstPage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Data();  // written before any timing
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
