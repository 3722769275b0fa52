// Shares, detractors, NPS and its zone, and the memo's summary lines.
#include "reports/rating_statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reports {
namespace {

// Builds counts in the order promoters, satisfied, dissatisfied, very dissatisfied, matching the
// argument order used by every case below.
RatingCounts Counts(std::int32_t ms, std::int32_t s, std::int32_t i, std::int32_t mi) {
  RatingCounts c;
  c.muitoSatisfeito = ms;
  c.satisfeito = s;
  c.insatisfeito = i;
  c.muitoInsatisfeito = mi;
  return c;
}

// Shares are millionths of the total, so 1000000 is 100%: 3 of 7 is 0.428571…, stored as 428571.
// Detractors are 142857 + 142857 = 285714, and NPS is 428571 − 285714 = 142857, which falls in the
// Razoavel zone.
TEST(RatingStatistics, WorkedExampleLetterForLetter) {
  const RatingStatistics s = RatingStatistics::From(Counts(3, 2, 1, 1));
  EXPECT_EQ(s.total, 7);
  EXPECT_EQ(s.muitoSatisfeito, 428571);
  EXPECT_EQ(s.satisfeito, 285714);
  EXPECT_EQ(s.insatisfeito, 142857);
  EXPECT_EQ(s.muitoInsatisfeito, 142857);
  EXPECT_EQ(s.detratores, 285714);
  EXPECT_EQ(s.nps, 142857);
  EXPECT_EQ(s.zone, NpsZone::Razoavel);
  EXPECT_EQ(s.SummaryLines(','), (std::vector<std::string>{
                                     "-------------------------------------------------------",
                                     "->MUITO SATISFEITO: 3   -42,86%",
                                     "->SATISFEITO: 2   -28,57%",
                                     "->INSATISFEITO: 1   -14,29%",
                                     "->MUITO INSATISFEITO: 1   -14,29%",
                                     "",
                                     "Total de avaliações recebidas no periodo: 7",
                                     "**Seu NPS® é de: 14,29**",
                                 }));
  // FormatPercent divides by 10000 and keeps two decimals: 285714 gives 28.5714, shown as "28,57".
  EXPECT_EQ(FormatPercent(s.detratores, ','), "28,57");
  EXPECT_STREQ(ZoneOf(s.zone).caption, "->NPS Razoável (Zona de Aperfeiçoamento) – entre 0 e 49");
}

// The zone depends only on NPS, with lower bounds of 750000 for Excelente, 500000 for MuitoBom and
// 0 for Razoavel; anything below 0 is Ruim. Each bound and its neighbour one unit below are
// checked.
TEST(RatingStatistics, ZoneBoundsAreExact) {
  const struct {
    Percent nps;
    NpsZone zone;
  } cases[] = {{1000000, NpsZone::Excelente}, {750000, NpsZone::Excelente}, {749999, NpsZone::MuitoBom},
               {500000, NpsZone::MuitoBom},   {499999, NpsZone::Razoavel},  {0, NpsZone::Razoavel},
               {-1, NpsZone::Ruim},           {-1000000, NpsZone::Ruim}};
  // Streaming the NPS names the failing case.
  for (const auto& c : cases) EXPECT_EQ(ZoneOf(c.nps), c.zone) << c.nps;
  const struct {
    NpsZone zone;
    const char* caption;
    int r, g, b;
  } looks[] = {
      {NpsZone::Excelente, "->NPS Excelente (Zona de Excelência) – entre 75 e 100", 0, 255, 0},
      {NpsZone::MuitoBom, "->NPS Muito bom (Zona de Qualidade) – entre 50 e 74", 0, 0, 255},
      {NpsZone::Razoavel, "->NPS Razoável (Zona de Aperfeiçoamento) – entre 0 e 49", 255, 255, 0},
      {NpsZone::Ruim, "->NPS Ruim (Zona Crítica) – entre -100 e -1", 255, 0, 0},
  };
  // Each zone's caption and its colour as red, green and blue channels.
  for (const auto& l : looks) {
    const ZoneLook look = ZoneOf(l.zone);
    EXPECT_STREQ(look.caption, l.caption);
    // Packing the three channels into vectors reports all of them in one failure.
    EXPECT_EQ((std::vector<int>{look.r, look.g, look.b}), (std::vector<int>{l.r, l.g, l.b})) << l.caption;
  }
}

// In the case 2,2,1,1 of 6, each detractor share is 1/6, rounded on its own to 166667, so
// detractors total 333334. NPS is then 333333 − 333334 = −1, which is Ruim and is shown as
// "-0,00".
TEST(RatingStatistics, EdgeCounts) {
  const struct {
    const char* name;
    RatingCounts counts;
    Percent promoters, detractors, nps;
    const char* npsLine;
    NpsZone zone;
  } cases[] = {
      {"only promoters", Counts(5, 0, 0, 0), 1000000, 0, 1000000, "**Seu NPS® é de: 100,00**", NpsZone::Excelente},
      {"only detractors", Counts(0, 0, 0, 4), 0, 1000000, -1000000, "**Seu NPS® é de: -100,00**", NpsZone::Ruim},
      {"one each of three", Counts(1, 1, 1, 0), 333333, 333333, 0, "**Seu NPS® é de: 0,00**", NpsZone::Razoavel},
      {"1 of 32", Counts(1, 31, 0, 0), 31250, 0, 31250, "**Seu NPS® é de: 3,13**", NpsZone::Razoavel},
      {"1 of 128: 7812.5 halves to even", Counts(1, 127, 0, 0), 7812, 0, 7812, "**Seu NPS® é de: 0,78**",
       NpsZone::Razoavel},
      {"total 0", Counts(0, 0, 0, 0), 0, 0, 0, "**Seu NPS® é de: 0,00**", NpsZone::Razoavel},
      {"2 of 6 against 1+1 of 6: just below zero", Counts(2, 2, 1, 1), 333333, 333334, -1,
       "**Seu NPS® é de: -0,00**", NpsZone::Ruim},
  };
  // SCOPED_TRACE attaches the case name to every failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RatingStatistics s = RatingStatistics::From(c.counts);
    EXPECT_EQ(s.muitoSatisfeito, c.promoters);
    EXPECT_EQ(s.detratores, c.detractors);
    EXPECT_EQ(s.nps, c.nps);
    EXPECT_EQ(s.zone, c.zone);
    // Only the last summary line, the NPS line, is checked here.
    EXPECT_EQ(s.SummaryLines(',').back(), c.npsLine);
  }
  // The four shares of one each of three add up to 99.9999, not 100.
  const RatingStatistics three = RatingStatistics::From(Counts(1, 1, 1, 0));
  EXPECT_EQ(three.muitoSatisfeito + three.satisfeito + three.insatisfeito + three.muitoInsatisfeito, 999999);
  // A total of 0 shows every share as 0,00.
  EXPECT_EQ(RatingStatistics::From({}).SummaryLines(',')[1], "->MUITO SATISFEITO: 0   -0,00%");
}

// From the cases below, halves round away from zero: 31250 gives "3,13" and −50 gives "-0,01". A
// negative value that rounds to zero keeps its minus sign, and the separator is written as given.
TEST(RatingStatistics, PercentTexts) {
  const struct {
    Percent value;
    char sep;
    const char* text;
  } cases[] = {{0, ',', "0,00"},          {428571, ',', "42,86"}, {428571, '.', "42.86"},
               {31250, ',', "3,13"},      {31249, ',', "3,12"},   {-31250, ',', "-3,13"},
               {-1, ',', "-0,00"},        {-49, '.', "-0.00"},   {-50, ',', "-0,01"},    {1000000, '.', "100.00"},
               {-1000000, ',', "-100,00"}};
  for (const auto& c : cases) EXPECT_EQ(FormatPercent(c.value, c.sep), c.text) << c.value;
}

TEST(RatingStatistics, NpsHintIsFiveLinesOf285Characters) {
  // The hint must be exactly five lines.
  const auto lines = NpsHintLines();
  ASSERT_EQ(lines.size(), 5u);
  std::size_t chars = lines.size() - 1;  // the four line breaks
  for (const auto& l : lines)
    for (unsigned char c : l) chars += (c & 0xC0) != 0x80;  // UTF-8 code points
  // The expected 285 counts code points and line breaks, not bytes. UTF-8 continuation bytes,
  // those of the form 10xxxxxx, are skipped, so each accented letter counts once.
  EXPECT_EQ(chars, 285u);
}

}  // namespace
}  // namespace reports
