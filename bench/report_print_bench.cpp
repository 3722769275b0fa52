// Printing a prepared report of a few thousand pages to PDF from the preview,
// under its "Imprimindo a página N de M" dialog, next to the print engine
// alone (PrintReport without progress) and to the dialog redrawn at every
// page (as it was before its pace), all three in each iteration, in turns, so
// that the machine's load falls on them alike. Counters: wall seconds of each
// and the ratios to the engine alone, of wall time and of this process's
// processor time. `--pages=N` sets the report's length.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPrinter>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <time.h>

#include "report_engine.h"
#include "report_preview.h"
#include "report_render.h"
#include "reports/record_search.h"
#include "reports/report_print.h"
#include "reports/result_model.h"
#include "survey/record.h"

namespace {

const std::string kKey = "Rp4Nz8Kd2";
int pages = 2000;

// A folder for the data file and the PDFs, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/report-print-bench.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The report the window makes from a data file: 10 rows on the first page, 45 on each later one.
struct Printed {
  Folder folder;
  reports::ResultModel table;
  reports::ResultDataSource source{&table};
  rpt::Report report;
  std::shared_ptr<const rpt::PreparedReport> prepared;

  Printed() {
    const std::string data = folder.path + "/QJV_DB";
    {
      std::ofstream out(data, std::ios::binary);
      const char* ratings[] = {"MUITO SATISFEITO", "SATISFEITO", "INSATISFEITO", "MUITO INSATISFEITO"};
      for (int i = 0; i < 10 + 45 * (pages - 1); ++i) {
        const std::string hora = (i / 60 % 24 < 10 ? "0" : "") + std::to_string(i / 60 % 24) + ":" +
                                 (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
        out << survey::RecordLine(kKey, {"13/12/2026", hora, "CX" + std::to_string(i % 40), ratings[i % 4], "1"})
            << '\n';
      }
    }
    reports::SearchResult result;
    reports::SearchDataFile(kKey, data, {}, result);
    table.SetRows(std::move(result.rows));
    report.LoadFromFile(QStringLiteral(QJV_REPORT_TEMPLATE));
    report.SetDataSource(QStringLiteral("DBDataSet"), &source);
    report.PrepareReport();
    prepared = report.Prepared();
    prepared->FillAll();  // every print alike: none fills the rows' texts
    if (prepared->PageCount() != pages) std::abort();
  }
};

// Wall time and this process's processor time (which a loaded machine
// scatters less; the display server's own work is not in it).
struct Times {
  double wall = 0, cpu = 0;
};

double ProcessSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void Measure(Times& times, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ProcessSeconds();
  work();
  times.cpu += ProcessSeconds() - cpu;
  times.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Printed* printed;  // made once the application is, gone before it

void BM_PrintToPdf(benchmark::State& state) {
  rpt::ReportPreview preview(printed->prepared);
  preview.show();
  QCoreApplication::processEvents();
  const QString pdf = QString::fromStdString(printed->folder.path + "/relatorio.pdf");
  const auto print = [&](bool withDialog) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    if (!withDialog) {
      rpt::PrintReport(*printed->prepared, printer);
      return;
    }
    QString message;
    if (preview.PrintTo(printer, 0, 0, &message) != rpt::ReportPreview::PrintResult::Printed) {
      state.SkipWithError(message.toStdString().c_str());
    }
  };
  static int turn = 0;  // which of the three goes first, in turns across iterations and repetitions
  Times engine, paced, perPage;
  for (auto _ : state) {
    const std::function<void()> runs[] = {
        [&] { Measure(engine, [&] { print(false); }); },
        [&] {
          preview.SetProgressPace(std::chrono::milliseconds(50));
          Measure(paced, [&] { print(true); });
        },
        [&] {
          preview.SetProgressPace(std::chrono::milliseconds(0));
          Measure(perPage, [&] { print(true); });
        },
    };
    for (int i = 0; i < 3; ++i) runs[(turn + i) % 3]();
    turn = (turn + 1) % 3;
  }
  const double n = double(state.iterations());
  state.counters["pages"] = pages;
  state.counters["engine_s"] = engine.wall / n;
  state.counters["dialog_s"] = paced.wall / n;
  state.counters["per_page_s"] = perPage.wall / n;
  state.counters["dialog/engine"] = paced.wall / engine.wall;
  state.counters["per_page/engine"] = perPage.wall / engine.wall;
  state.counters["cpu_dialog/engine"] = paced.cpu / engine.cpu;
  state.counters["cpu_per_page/engine"] = perPage.cpu / engine.cpu;
}

BENCHMARK(BM_PrintToPdf)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // --pages=N is ours: taken out before Google Benchmark reads the rest
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pages=", 8) == 0)
      pages = std::max(1, std::atoi(argv[i] + 8));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Printed report;  // prepared before any timing
  printed = &report;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
