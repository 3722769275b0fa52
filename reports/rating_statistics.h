// The statistics of a search: shares of the four ratings, the detractors'
// share, the NPS and its zone, and the summary lines of the window's memo.
// No widgets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reports/record_search.h"

namespace reports {

// Percent values as ten-thousandths: 42.8571 % is 428571.
using Percent = std::int64_t;

enum class NpsZone { Excelente, MuitoBom, Razoavel, Ruim };

struct ZoneLook {
  const char* caption;
  std::uint8_t r, g, b;  // font colour
};
ZoneLook ZoneOf(NpsZone zone);
NpsZone ZoneOf(Percent nps);

// The share of `count` in `total`: count / total * 100 * 10000 in double
// precision, rounded half to even. A total of 0 gives 0.
Percent ShareOf(std::int32_t count, std::int64_t total);

// "#0.00" with `decimalSeparator`: two decimals, at least one integer digit,
// "-" when negative (also when it rounds to "0,00"), no grouping. Halfway
// cases round away from zero.
std::string FormatPercent(Percent value, char decimalSeparator);

struct RatingStatistics {
  RatingCounts counts;
  std::int64_t total = 0;
  Percent muitoSatisfeito = 0, satisfeito = 0, insatisfeito = 0, muitoInsatisfeito = 0;
  Percent detratores = 0;  // exact sum of the two dissatisfied shares
  Percent nps = 0;         // promoters' share minus detractors' share, exact
  NpsZone zone = NpsZone::Razoavel;

  // A total of 0 (nothing kept, or no known rating) gives zero shares, an
  // NPS of 0 and its zone: no division by zero.
  static RatingStatistics From(const RatingCounts& counts);

  // The memo's summary lines: the hyphen rule, the four counts with shares,
  // an empty line, the total and the NPS.
  std::vector<std::string> SummaryLines(char decimalSeparator) const;
};

// The five lines of the NPS label's hint (the window joins them).
std::vector<std::string> NpsHintLines();

}  // namespace reports
