// The report window's search as the user starts it: from the click on
// "Pesquisar" (no filter, the question answered Yes) until the grid, the memo,
// the labels and both charts are drawn and their pictures saved; beside it the
// search function alone (SearchDataFile) on the same file in the same run.
//
//   testing/sandbox build/bench/reports_window_search_bench [RECORDS...] [--runs=N] [--pause=S]
//
// Each run opens a new window, as the program does for every choice of
// "Relatório". --pause=S waits S seconds before each timed search, as a user
// does between clicks: memory freed seconds ago is no longer at hand on every
// machine.
// Runs only inside testing/sandbox: the window reads /etc/QJV.ini, which the
// harness writes there. The data files are made in a temporary folder and
// removed at the end. Default: 10 records (the window's fixed part) and
// 10 000 000 (810 MB). Prints per run and the medians.
//
// Two modes serve bench/qjv_window_search.py, which clicks in the real
// program on an X server:
//   build/bench/reports_window_search_bench --write=PATH RECORDS
//     writes a data file of RECORDS records (record key Tb5Wq2Lx7) and ends;
//   build/bench/reports_window_search_bench --alone=PATH [--runs=N] [--pause=S]
//     times SearchDataFile alone on PATH in this process (no window, no Qt),
//     waiting S seconds before each search.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_records.h"
#include "reports/record_search.h"
#include "reports/tf_relat.h"
#include "reports/tf_relat_ui.h"
#include "survey/ini_file.h"
#include "survey/record.h"
#include "testing/sandbox_check.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::kKey;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/<file> in MB ("VmRSS" of status, "AnonHugePages" of
// smaps_rollup).
double FieldMb(const char* file, const char* field) {
  std::FILE* f = std::fopen((std::string("/proc/self/") + file).c_str(), "r");
  char line[256];
  double kb = 0;
  const std::size_t n = std::strlen(field);
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::strtod(line + n + 1, nullptr);
  if (f) std::fclose(f);
  return kb / 1024;
}

// Page faults taken by this process so far (minor and major).
long Faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// A data file as the writers leave it: forty operators, every rating, forty
// records a minute (the search benchmark's file).
void WriteRecords(const std::string& path, std::size_t records) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::string chunk;
  for (std::size_t i = 0; i < records; ++i) {
    bench::AppendRecord(chunk, i);
    if (chunk.size() >= (1u << 20) || i + 1 == records) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) std::abort();
      chunk.clear();
    }
  }
  if (std::fclose(f) != 0) std::abort();
}

// The window with its question answered Yes; an error ends the run.
class Window : public TF_Relat {
 protected:
  bool AskYesNo(const QString&) override { return true; }
  void ShowError(const QString& text) override {
    std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
    std::exit(1);
  }
  void DataFileMissing() override {
    std::fprintf(stderr, "error: data file missing\n");
    std::exit(1);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

// The search alone, as the window runs it, after `pause` seconds each time.
int SearchAlone(const std::string& data, int runs, double pause) {
  std::printf("%-4s %10s %10s %8s\n", "run", "search_ms", "faults", "huge_MB");
  for (int run = 0; run < runs; ++run) {
    ::usleep(static_cast<useconds_t>(pause * 1e6));
    const long faults = Faults();
    const auto start = Clock::now();
    reports::SearchResult result;
    reports::SearchDataFile(kKey, data, {}, result);
    const double ms = MsSince(start);
    std::printf("%-4d %10.1f %10ld %8.0f\n", run + 1, ms, Faults() - faults, FieldMb("smaps_rollup", "AnonHugePages"));
    std::fflush(stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  std::string write, alone;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write=", 8) == 0) write = argv[i] + 8;
    if (std::strncmp(argv[i], "--alone=", 8) == 0) alone = argv[i] + 8;
  }
  if (!write.empty()) {
    WriteRecords(write, argc > 2 ? std::strtoull(argv[argc - 1], nullptr, 10) : 0);
    return 0;
  }
  if (!qjv_testing::InsideSandbox() && alone.empty()) {
    std::fprintf(stderr, "run inside testing/sandbox: the harness writes /etc/QJV.ini\n");
    return 2;
  }
  std::vector<std::size_t> sizes;
  int runs = 3;
  unsigned pause = 0;
  double pausePart = 0;  // --alone takes fractions of a second
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0)
      runs = std::max(1, std::atoi(argv[i] + 7));
    else if (std::strncmp(argv[i], "--pause=", 8) == 0)
      pause = static_cast<unsigned>(pausePart = std::strtod(argv[i] + 8, nullptr));
    else if (std::strncmp(argv[i], "--alone=", 8) != 0)
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  if (!alone.empty()) return SearchAlone(alone, runs, pausePart);
  if (sizes.empty()) sizes = {10, 10000000};
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  std::string folder = (std::filesystem::temp_directory_path() / "qjv-window-bench.XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  // The chart pictures go below the program's folder, as in the program.
  const std::filesystem::path pictures = (TF_Relat::DiretorioApp() + "Arquivos").toStdString();
  const bool madePictures = std::filesystem::create_directories(pictures);

  std::printf("%-10s %-4s %10s %10s %6s %10s %10s %8s %8s\n", "records", "run", "window_ms", "search_ms", "ratio",
              "w_faults", "s_faults", "rss_MB", "huge_MB");
  for (const std::size_t records : sizes) {
    const std::string data = folder + "/QJV_DB." + std::to_string(records);
    WriteRecords(data, records);
    survey::IniFile config(survey::kConfigPath);
    config.WriteString(survey::kSectionDatabase, survey::kKeyCaminho, data);
    config.WriteString(survey::kSectionDatabase, survey::kKeyChave, kKey);

    std::vector<double> window, searchAlone;
    {
      // One search first, in a window of its own: the file in the page cache,
      // the window's code paged in.
      Window warm;
      warm.ui().CheckData->setChecked(false);
      warm.show();
      QApplication::processEvents();
      warm.ui().B_Pesquisa->click();
      QApplication::processEvents();
    }
    for (int run = 0; run < runs; ++run) {
      ::sleep(pause);
      long faults = Faults();
      {
        const auto start = Clock::now();
        reports::SearchResult result;
        reports::SearchDataFile(kKey, data, {}, result);
        searchAlone.push_back(MsSince(start));
      }
      const long searchFaults = Faults() - faults;
      // A new window each time, as the program opens one for every choice of
      // "Relatório": its grid has not yet laid out any rows.
      Window w;
      w.ui().CheckData->setChecked(false);
      w.show();
      QApplication::processEvents();
      ::sleep(pause);
      faults = Faults();
      const auto start = Clock::now();
      w.ui().B_Pesquisa->click();
      QApplication::processEvents();
      window.push_back(MsSince(start));
      const long windowFaults = Faults() - faults;
      // At rest: the window holds one file's text and its row positions.
      std::printf("%-10zu %-4d %10.1f %10.1f %6.2f %10ld %10ld %8.0f %8.0f\n", records, run + 1, window.back(),
                  searchAlone.back(), window.back() / searchAlone.back(), windowFaults, searchFaults,
                  FieldMb("status", "VmRSS"), FieldMb("smaps_rollup", "AnonHugePages"));
      std::fflush(stdout);
      if (static_cast<std::size_t>(w.BDS()->rowCount()) != records) {
        std::fprintf(stderr, "error: %d rows, %zu records\n", w.BDS()->rowCount(), records);
        return 1;
      }
    }
    std::printf("%-10zu %-4s %10.1f %10.1f %6.2f\n", records, "med", Median(window), Median(searchAlone),
                Median(window) / Median(searchAlone));
    std::filesystem::remove(data);
  }
  std::filesystem::remove_all(folder);
  if (madePictures) std::filesystem::remove_all(pictures);
  return 0;
}
