// The data file the search benchmarks read: forty operators, every rating,
// forty records a minute, so neighbours share their date and often their time.
#pragma once

#include <cstdio>
#include <string>

#include "survey/record.h"

namespace bench {

// Any nine-letter record key.
inline constexpr const char* kKey = "Tb5Wq2Lx7";

// Appends record number `i` of that file, with its line end, to `out`.
inline void AppendRecord(std::string& out, std::size_t i) {
  static const char* const ratings[] = {survey::kMuitoSatisfeito, survey::kSatisfeito, survey::kInsatisfeito,
                                        survey::kMuitoInsatisfeito};
  char date[16], time[8], opera[16];
  const std::size_t minute = i / 40;
  std::snprintf(date, sizeof date, "%02zu/%02zu/2026", 1 + minute / 1440 % 28, 1 + minute / 40320 % 12);
  std::snprintf(time, sizeof time, "%02zu:%02zu", minute / 60 % 24, minute % 60);
  std::snprintf(opera, sizeof opera, "Caixa %02zu", i % 40);
  out += survey::RecordLine(kKey, {date, time, opera, ratings[(i * 7) % 4], "1"});
  out += '\n';
}

}  // namespace bench
