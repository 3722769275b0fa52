// The store path without its pauses (take the data folder's lock, clear copies
// left by dead writers, read the data file, put the new line first, rewrite it
// safely) next to a plain copy-and-fsync of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "survey/atomic_file.h"
#include "survey/data_file.h"
#include "survey/lock_file.h"
#include "survey/record.h"

namespace {

// On the build's own disk (not /tmp, which may be a RAM disk where fsync
// costs nothing); removed when the run ends.
struct BenchDir {
  std::string path;
  BenchDir() {
    std::string tmpl = std::filesystem::current_path().string() + "/survey-bench.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& BenchFolder() {
  static const BenchDir dir;
  return dir.path;
}

std::string RecordLineFor(int i) {
  const survey::SurveyRecord r{"13/12/2026", "08:05", "Não Informado", survey::RatingText(1 + i % 4).data(), "1"};
  return survey::RecordLine("Kx4Fz8Qm2", r);
}

const std::string& DataFile(std::int64_t records) {
  static std::map<std::int64_t, std::string> made;
  auto [it, fresh] = made.try_emplace(records, BenchFolder() + "/QJV_DB." + std::to_string(records));
  if (fresh) {
    std::ofstream out(it->second, std::ios::binary);
    for (std::int64_t i = 0; i < records; ++i) out << RecordLineFor(static_cast<int>(i)) << '\n';
  }
  return it->second;
}

void BM_Store(benchmark::State& state) {
  const std::string& path = DataFile(state.range(0));
  const std::string line = RecordLineFor(0);
  for (auto _ : state) {
    const survey::FolderLock folder(path);
    survey::RemoveOrphanedCopies(path);
    survey::PrependDataLine(path, line);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_CopyAndFsync(benchmark::State& state) {
  const std::string& path = DataFile(state.range(0));
  const std::string copy = path + ".copy";
  std::string buffer(1 << 20, '\0');
  for (auto _ : state) {
    // A plain copy loop in 1 MiB chunks, as cp does, then fsync.
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) std::abort();
    for (ssize_t r; (r = ::read(in, buffer.data(), buffer.size())) > 0;)
      if (::write(out, buffer.data(), static_cast<std::size_t>(r)) != r) std::abort();
    ::fsync(out);
    ::close(out);
    ::close(in);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

}  // namespace

BENCHMARK(BM_Store)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndFsync)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
