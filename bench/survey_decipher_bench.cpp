// Deciphering throughput in bytes of cipher text (two per plain byte), as the
// report search reads the data file.
#include <benchmark/benchmark.h>

#include <string>

#include "survey/cipher.h"

namespace {

// Any nine-letter key: the cost does not depend on its letters.
constexpr const char* kKey = "Tb5Wq2Lx7";

std::string Cipher(benchmark::State& state) {
  return survey::CifraTexto(kKey, std::string(static_cast<std::size_t>(state.range(0)), 'x'));
}

void BM_DecifraTextoCipherBytes(benchmark::State& state) {
  const std::string cipher = Cipher(state);
  for (auto _ : state) benchmark::DoNotOptimize(survey::DecifraTexto(kKey, cipher));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cipher.size()));
}

// Into a buffer the caller reuses, as the report search does.
void BM_DecifraIntoCipherBytes(benchmark::State& state) {
  const std::string cipher = Cipher(state);
  std::string out;
  for (auto _ : state) {
    survey::DecifraInto(kKey, cipher, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cipher.size()));
}

}  // namespace

// The record fields' own lengths: a count (1), a time (5), a date (10), the
// longest rating (18); 64 KiB only to show that no record needs a wide path.
BENCHMARK(BM_DecifraTextoCipherBytes)->Arg(1)->Arg(5)->Arg(10)->Arg(18)->Arg(64 << 10);
BENCHMARK(BM_DecifraIntoCipherBytes)->Arg(1)->Arg(5)->Arg(10)->Arg(18)->Arg(64 << 10);
BENCHMARK_MAIN();
