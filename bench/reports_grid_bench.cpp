// The result grid: the model handed 1 000 000 rows and the first screen of
// the grid painted, as after a search.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <cstdio>
#include <cstdlib>

#include "reports/tf_relat_ui.h"

namespace {

reports::ResultRows MakeRows(std::size_t n) {
  reports::ResultRows rows;
  char date[16];
  for (std::size_t i = 0; i < n; ++i) {
    reports::ResultRow& row = rows.AddFront();
    std::snprintf(date, sizeof date, "%02zu/%02zu/2026", 1 + i % 28, 1 + (i / 28) % 12);
    row.Set(reports::ResultRow::Data, date);
    row.Set(reports::ResultRow::Hora, "10:00");
    row.Set(reports::ResultRow::Opera, "Caixa 01");
    row.Set(reports::ResultRow::Nota, "MUITO SATISFEITO");
    row.Set(reports::ResultRow::Qtd, "1");
  }
  return rows;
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
