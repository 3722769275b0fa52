// The result grid: the model handed 1 000 000 rows and the first screen of
// the grid painted, as after a search. The window's whole search is measured
// by reports_window_search_bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reports/record_search.h"
#include "reports/tf_relat_ui.h"
#include "survey/record.h"

namespace {

const std::string kKey = "Rp4Nz8Kd2";

std::string DataText(std::size_t n) {
  const char* ratings[] = {survey::kMuitoSatisfeito, survey::kSatisfeito, survey::kInsatisfeito,
                           survey::kMuitoInsatisfeito};
  std::string text;
  char date[16];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(date, sizeof date, "%02zu/%02zu/2026", 1 + i % 28, 1 + (i / 28) % 12);
    text += survey::RecordLine(kKey, {date, "10:00", "Caixa 01", ratings[i % 4], "1"});
    text += '\n';
  }
  return text;
}

// The rows a search keeps from a data file of n records.
reports::ResultRows MakeRows(std::size_t n) {
  reports::SearchResult result;
  reports::SearchRecords(kKey, DataText(n), {}, result);
  return result.rows;
}

void BM_GridFillAndFirstPaint(benchmark::State& state) {
  TF_Relat window;
  window.show();
  QApplication::processEvents();
  QTableView* grid = window.ui().DBGrid;
  for (auto _ : state) {
    state.PauseTiming();
    reports::ResultRows rows = MakeRows(static_cast<std::size_t>(state.range(0)));
    window.BDS()->Close();
    QApplication::processEvents();
    state.ResumeTiming();
    window.BDS()->SetRows(std::move(rows));
    benchmark::DoNotOptimize(grid->grab());
  }
  state.counters["rows"] = static_cast<double>(window.BDS()->rowCount());
}

}  // namespace

BENCHMARK(BM_GridFillAndFirstPaint)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Offscreen unless a display is asked for; the window reads /etc/Operador
  // only, and a missing one leaves its list empty.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
