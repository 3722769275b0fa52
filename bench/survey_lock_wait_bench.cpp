// What a store costs while it waits for a lock file held by someone else: the
// tests of the lock a second and the share of a core the waiting thread uses.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "survey/lock_file.h"

namespace {

double ThreadCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One iteration waits one second on a lock nobody can judge (an empty file).
void BM_WaitOnABusyLock(benchmark::State& state) {
  char folder[] = "/tmp/qjv-lock-wait.XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string lock = std::string(folder) + "/QJV_DBLock";
  std::ofstream(lock).close();
  long tests = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    const double cpuBefore = ThreadCpuSeconds();
    survey::LockWait wait;
    wait.whileWaiting = [&] { ++tests; };
    wait.giveUp = [&] { return std::chrono::steady_clock::now() - began >= std::chrono::seconds(1); };
    benchmark::DoNotOptimize(survey::AcquireLockFile(lock, wait));
    cpu += ThreadCpuSeconds() - cpuBefore;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  state.counters["tests_per_s"] = static_cast<double>(tests) / wall;
  state.counters["core_share_pct"] = 100.0 * cpu / wall;
  ::unlink(lock.c_str());
  ::rmdir(folder);
}
BENCHMARK(BM_WaitOnABusyLock)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
