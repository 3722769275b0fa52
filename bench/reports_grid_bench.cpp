// The result grid: the model handed 1 000 000 rows and the first screen of
// the grid painted, as after a search. And the window's whole search
// (Buscar: configuration, search, memo, labels, both charts and their JPEG
// pictures) over 1 record, its fixed work, and over 1 000 000; that one runs
// only inside testing/sandbox, as it writes /etc/QJV.ini.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "reports/record_search.h"
#include "reports/tf_relat_ui.h"
#include "survey/ini_file.h"
#include "survey/record.h"
#include "testing/sandbox_check.h"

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

// Buscar with no filter on a data file of n records; the search alone beside it.
void BM_WindowSearch(benchmark::State& state) {
  if (!qjv_testing::InsideSandbox()) {
    state.SkipWithError("run inside testing/sandbox: it writes /etc/QJV.ini");
    return;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qjv-window-bench";
  std::filesystem::create_directories(folder);
  const std::string data = (folder / "QJV_DB").string();
  {
    std::ofstream(data, std::ios::binary) << DataText(static_cast<std::size_t>(state.range(0)));
  }
  survey::IniFile config(survey::kConfigPath);
  config.WriteString(survey::kSectionDatabase, survey::kKeyCaminho, data);
  config.WriteString(survey::kSectionDatabase, survey::kKeyChave, kKey);
  TF_Relat window;
  std::filesystem::create_directories((TF_Relat::DiretorioApp() + "Arquivos").toStdString());
  window.ui().CheckData->setChecked(false);
  window.show();
  QApplication::processEvents();
  double searchOnly = 1e9;
  for (auto _ : state) {
    window.Buscar();
    QApplication::processEvents();
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    reports::SearchResult result;
    reports::SearchDataFile(kKey, data, {}, result);
    searchOnly = std::min(searchOnly, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(window.BDS()->rowCount());
  state.counters["search_only_ms"] = searchOnly;
  std::filesystem::remove_all(folder);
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
BENCHMARK(BM_WindowSearch)->Arg(1)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
