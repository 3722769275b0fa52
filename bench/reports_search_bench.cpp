// The report window's search against an honest baseline: a warm read loop of
// the same cached file into a reused 1 MiB buffer, measured in the same run.
// Counters: the search's time over the baseline's, its peak resident memory
// over the file's size, and for files of short lines the peak's bytes a line
// beyond the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_records.h"
#include "reports/record_search.h"
#include "survey/record.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// Any nine-letter record key: the cost does not depend on its letters.
using bench::kKey;

std::string Folder() {
  static const std::string folder = [] {
    std::string tmpl = "/tmp/qjv-reports-bench.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return folder;
}

std::vector<std::string>& Made() {
  static std::vector<std::string> files;
  return files;
}

void RemoveMade() {
  for (const std::string& f : Made()) std::remove(f.c_str());
  ::rmdir(Folder().c_str());
}

// Writes `path` from chunks of text that `next` appends to; false ends.
template <typename Next>
void WriteFile(const std::string& path, Next next) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::string chunk;
  bool more = true;
  while (more) {
    chunk.clear();
    while ((more = next(chunk)) && chunk.size() < (1u << 20)) {
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) std::abort();
  }
  if (std::fclose(f) != 0) std::abort();
  if (Made().empty()) std::atexit(RemoveMade);
  Made().push_back(path);
}

// A data file of `records` records as the writers leave it: forty operators,
// every rating, dates over a year, times over the day.
const std::string& Records(std::size_t records) {
  static std::map<std::size_t, std::string> files;
  auto [it, added] = files.try_emplace(records);
  if (added) {
    it->second = Folder() + "/QJV_DB." + std::to_string(records);
    std::size_t i = 0;
    WriteFile(it->second, [&](std::string& out) {
      if (i == records) return false;
      bench::AppendRecord(out, i);
      ++i;
      return true;
    });
  }
  return it->second;
}

// A file of `bytes` bytes of 2-byte lines ("x" and LF): every line a row.
const std::string& TwoByteLines(std::size_t bytes) {
  static std::map<std::size_t, std::string> files;
  auto [it, added] = files.try_emplace(bytes);
  if (added) {
    it->second = Folder() + "/short." + std::to_string(bytes);
    std::size_t written = 0;
    WriteFile(it->second, [&](std::string& out) {
      if (written == bytes) return false;
      out += "x\n";
      written += 2;
      return true;
    });
  }
  return it->second;
}

std::size_t FileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return static_cast<std::size_t>(size);
}

// The baseline: the cached file read to its end into one reused 1 MiB buffer.
double WarmReadSeconds(const std::string& path) {
  static std::vector<char> buffer(1u << 20);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The baseline's best of nine, after a first read warms the cache.
double BaselineSeconds(const std::string& path) {
  WarmReadSeconds(path);
  double best = 1e9;
  for (int i = 0; i < 9; ++i) best = std::min(best, WarmReadSeconds(path));
  return best;
}

void BM_WarmRead(benchmark::State& state) {
  const std::string& path = Records(static_cast<std::size_t>(state.range(0)));
  WarmReadSeconds(path);
  for (auto _ : state) benchmark::DoNotOptimize(WarmReadSeconds(path));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileSize(path)));
}

void Search(benchmark::State& state, const std::string& path, const reports::SearchFilters& filters) {
  const std::size_t size = FileSize(path);
  const double baseline = BaselineSeconds(path);
  std::size_t peak = 0, kept = 0;
  double best = 1e9;
  for (auto _ : state) {
    ::malloc_trim(0);  // memory freed by the last iteration leaves the resident size first
    ResetPeak();
    const std::size_t before = StatusBytes("VmRSS");
    const auto start = Clock::now();
    {
      reports::SearchResult result;
      reports::SearchDataFile(kKey, path, filters, result);
      kept = result.rows.size();
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
      peak = std::max(peak, StatusBytes("VmHWM") - before);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["rows"] = static_cast<double>(kept);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
  state.counters["baseline_ms"] = baseline * 1e3;
  state.counters["best/baseline"] = best / baseline;
  state.counters["peak/file"] = static_cast<double>(peak) / static_cast<double>(size);
  if (kept > 0)
    state.counters["peak_beyond_file_B/row"] =
        (static_cast<double>(peak) - static_cast<double>(size)) / static_cast<double>(kept);
}

reports::SearchFilters AllFilters(reports::CivilDate from, reports::CivilDate to, const char* timeFrom,
                                  const char* timeTo) {
  reports::SearchFilters f;
  f.byDate = true;
  f.dateFrom = from;
  f.dateTo = to;
  f.byTime = true;
  f.timeFrom = timeFrom;
  f.timeTo = timeTo;
  f.byOperator = true;
  f.opera = "Caixa 07";
  return f;
}

// No filter: every record is a row.
void BM_SearchNoFilter(benchmark::State& state) {
  Search(state, Records(static_cast<std::size_t>(state.range(0))), {});
}

// All three filters on, the date and time wide: one operator in forty kept.
void BM_SearchAllFilters(benchmark::State& state) {
  Search(state, Records(static_cast<std::size_t>(state.range(0))),
         AllFilters({2026, 1, 1}, {2026, 12, 31}, "00:00", "23:59"));
}

// All three filters on, narrow: a month and an hour.
void BM_SearchAllFiltersNarrow(benchmark::State& state) {
  Search(state, Records(static_cast<std::size_t>(state.range(0))),
         AllFilters({2026, 3, 1}, {2026, 3, 31}, "09:00", "09:59"));
}

// 2-byte lines, no filter: every line a row of its own.
void BM_SearchTwoByteLines(benchmark::State& state) {
  Search(state, TwoByteLines(static_cast<std::size_t>(state.range(0))), {});
}

}  // namespace

BENCHMARK(BM_WarmRead)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoFilter)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAllFilters)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAllFiltersNarrow)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoByteLines)->Arg(30000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
