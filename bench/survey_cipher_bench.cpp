// Field cipher throughput, in bytes of plain text per second.
#include <benchmark/benchmark.h>

#include <string>

#include "survey/cipher.h"
#include "survey/record.h"

namespace {

void BM_CifraTexto(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(survey::CifraTexto(survey::kBuiltInRecordKey, text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DecifraTexto(benchmark::State& state) {
  const std::string cipher =
      survey::CifraTexto(survey::kBuiltInRecordKey, std::string(static_cast<std::size_t>(state.range(0)), 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(survey::DecifraTexto(survey::kBuiltInRecordKey, cipher));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// 16 bytes: a rating text; 64 KiB: long texts.
BENCHMARK(BM_CifraTexto)->Arg(16)->Arg(64 << 10);
BENCHMARK(BM_DecifraTexto)->Arg(16)->Arg(64 << 10);
BENCHMARK_MAIN();
