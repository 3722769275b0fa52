/*
 * Turns the four rating counts into shares kept as integer ten-thousandths of a percent, then into
 * the NPS, its zone and the memo's text lines. From sums the counts in 64 bits and takes each
 * share through ShareOf. It then derives the detractors' share and the NPS by exact integer
 * arithmetic, so no second rounding occurs. ZoneOf maps the NPS to a zone, and the zone to its
 * caption and font colour.
 */
#include "reports/rating_statistics.h"

#include <cmath>
#include <cstdio>

namespace reports {

ZoneLook ZoneOf(NpsZone zone) {
  switch (zone) {
    case NpsZone::Excelente:
      return {"->NPS Excelente (Zona de Excelência) – entre 75 e 100", 0, 255, 0};
    case NpsZone::MuitoBom:
      return {"->NPS Muito bom (Zona de Qualidade) – entre 50 e 74", 0, 0, 255};
    case NpsZone::Razoavel:
      return {"->NPS Razoável (Zona de Aperfeiçoamento) – entre 0 e 49", 255, 255, 0};
    case NpsZone::Ruim:
      // Ruim falls through to the return after the switch, which also answers any value outside
      // the enum.
      break;
  }
  return {"->NPS Ruim (Zona Crítica) – entre -100 e -1", 255, 0, 0};
}

NpsZone ZoneOf(Percent nps) {
  // The thresholds are in ten-thousandths: 750000 is 75 %, so an NPS of 74.9999 % falls in
  // MuitoBom.
  if (nps >= 750000) return NpsZone::Excelente;
  if (nps >= 500000) return NpsZone::MuitoBom;
  if (nps >= 0) return NpsZone::Razoavel;
  return NpsZone::Ruim;
}

Percent ShareOf(std::int32_t count, std::int64_t total) {
  if (total == 0) return 0;
  double q = static_cast<double>(count) / static_cast<double>(total);
  q = q * 100.0;
  // For example, 3 of 7 gives 0.4285714 × 1 000 000 = 428571.43, which rounds to 428571.
  q = q * 10000.0;
  return static_cast<Percent>(std::nearbyint(q));  // default rounding mode: halves to even
}

std::string FormatPercent(Percent value, char decimalSeparator) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the lowest int64 value from overflowing.
  const std::uint64_t abs = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // For example, 428571 + 50 = 428621, and dividing by 100 gives 4286 hundredths, printed as
  // 42,86.
  const std::uint64_t hundredths = (abs + 50) / 100;  // four decimals to two, halves away from zero
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu%c%02llu", negative ? "-" : "",
                static_cast<unsigned long long>(hundredths / 100), decimalSeparator,
                static_cast<unsigned long long>(hundredths % 100));
  return buf;
}

RatingStatistics RatingStatistics::From(const RatingCounts& c) {
  RatingStatistics s;
  s.counts = c;
  s.total = std::int64_t{c.muitoSatisfeito} + c.satisfeito + c.insatisfeito + c.muitoInsatisfeito;
  s.muitoSatisfeito = ShareOf(c.muitoSatisfeito, s.total);
  s.satisfeito = ShareOf(c.satisfeito, s.total);
  s.insatisfeito = ShareOf(c.insatisfeito, s.total);
  s.muitoInsatisfeito = ShareOf(c.muitoInsatisfeito, s.total);
  s.detratores = s.muitoInsatisfeito + s.insatisfeito;
  // Only the very satisfied share counts as promoters; the satisfied share is on neither side.
  s.nps = s.muitoSatisfeito - s.detratores;
  s.zone = ZoneOf(s.nps);
  return s;
}

std::vector<std::string> RatingStatistics::SummaryLines(char sep) const {
  auto line = [&](const char* name, std::int32_t count, Percent share) {
    return std::string("->") + name + ": " + std::to_string(count) + "   -" + FormatPercent(share, sep) + "%";
  };
  return {
      std::string(55, '-'),
      line("MUITO SATISFEITO", counts.muitoSatisfeito, muitoSatisfeito),
      line("SATISFEITO", counts.satisfeito, satisfeito),
      line("INSATISFEITO", counts.insatisfeito, insatisfeito),
      line("MUITO INSATISFEITO", counts.muitoInsatisfeito, muitoInsatisfeito),
      "",
      "Total de avaliações recebidas no periodo: " + std::to_string(total),
      "**Seu NPS® é de: " + FormatPercent(nps, sep) + "**",
  };
}

std::vector<std::string> NpsHintLines() {
  return {
      "NPS = %(CLIENTES PROMOTORES) – %(CLIENTES DETRATORES)",
      "O Net Promoter Score® é uma métrica utilizada, ao redor do mundo,",
      "para calcular a lealdade e satisfação dos clientes.",
      "O resultado do NPS deve servir como orientação para criar o",
      "melhor planejamento estratégico para sua organização.",
  };
}

}  // namespace reports
