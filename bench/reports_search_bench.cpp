// The report window's search over a data file of 1 000 000 records, next to a
// plain read of the same file in the same run; the search's peak resident
// memory over the file's size as a counter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "reports/record_search.h"
#include "survey/atomic_file.h"
#include "survey/record.h"

namespace {

// Resident memory in bytes from /proc/self/status ("VmRSS", "VmHWM").
std::size_t StatusBytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  std::size_t kb = 0;
  const std::size_t n = std::strlen(field);
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::strtoull(line + n + 1, nullptr, 10);
  if (f) std::fclose(f);
  return kb * 1024;
}

// Resets the peak to the current resident size.
void ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

}  // namespace

namespace {

constexpr int kRecords = 1000000;
// Any nine-letter record key: the cost does not depend on its letters.
constexpr const char* kKey = "Tb5Wq2Lx7";

// A data file of 1 000 000 records in /tmp, made once per run.
const std::string& DataFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/qjv-reports-bench-" + std::to_string(::getpid()) + "/QJV_DB";
    std::system(("mkdir -p " + p.substr(0, p.rfind('/'))).c_str());
    const char* ratings[] = {survey::kMuitoSatisfeito, survey::kSatisfeito, survey::kInsatisfeito,
                             survey::kMuitoInsatisfeito};
    std::string text;
    text.reserve(std::size_t{kRecords} * 84);
    char date[16], time[8];
    for (int i = 0; i < kRecords; ++i) {
      std::snprintf(date, sizeof date, "%02d/%02d/2026", 1 + i % 28, 1 + (i / 28) % 12);
      std::snprintf(time, sizeof time, "%02d:%02d", 8 + i % 10, i % 60);
      text += survey::RecordLine(kKey, {date, time, "Caixa 01", ratings[i % 4], "1"});
      text += '\n';
    }
    survey::RewriteFileAtomically(p, text);
    std::atexit([] {
      std::remove(DataFile().c_str());
      ::rmdir(DataFile().substr(0, DataFile().rfind('/')).c_str());
    });
    return p;
  }();
  return path;
}

std::size_t FileSize() {
  const int fd = ::open(DataFile().c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return static_cast<std::size_t>(size);
}

void BM_PlainRead(benchmark::State& state) {
  const std::size_t size = FileSize();
  for (auto _ : state) {
    const int fd = ::open(DataFile().c_str(), O_RDONLY | O_CLOEXEC);
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    std::size_t have = 0;
    ssize_t got;
    while (have < size && (got = ::read(fd, buffer.get() + have, size - have)) > 0) have += got;
    ::close(fd);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void Search(benchmark::State& state, const reports::SearchFilters& filters) {
  const std::size_t size = FileSize();
  std::size_t peak = 0, kept = 0;
  for (auto _ : state) {
    ResetPeak();
    const std::size_t before = StatusBytes("VmRSS");
    reports::SearchResult result;
    reports::SearchDataFile(kKey, DataFile(), filters, result);
    kept = result.rows.size();
    peak = std::max(peak, StatusBytes("VmHWM") - before);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["rows"] = static_cast<double>(kept);
  state.counters["peak/file"] = static_cast<double>(peak) / static_cast<double>(size);
}

// All three filters on, wide enough that every record passes: the most work
// and the most rows.
void BM_SearchAllFiltersKeepAll(benchmark::State& state) {
  reports::SearchFilters f;
  f.byDate = true;
  f.dateFrom = {2026, 1, 1};
  f.dateTo = {2026, 12, 31};
  f.byTime = true;
  f.timeFrom = "00:00";
  f.timeTo = "23:59";
  f.byOperator = true;
  f.opera = "Caixa 01";
  Search(state, f);
}

// All three filters on, keeping about one record in a hundred.
void BM_SearchAllFiltersSelective(benchmark::State& state) {
  reports::SearchFilters f;
  f.byDate = true;
  f.dateFrom = {2026, 3, 1};
  f.dateTo = {2026, 3, 31};
  f.byTime = true;
  f.timeFrom = "09:00";
  f.timeTo = "09:59";
  f.byOperator = true;
  f.opera = "Caixa 01";
  Search(state, f);
}

}  // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAllFiltersKeepAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAllFiltersSelective)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
