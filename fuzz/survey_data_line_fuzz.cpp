// The data-file line reader on any bytes: no crash, lines never hold CR or LF,
// normalizing line ends keeps the lines, and every line reads as a record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "survey/data_file.h"
#include "survey/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto lines = survey::SplitLines(text);
  for (const auto& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    (void)survey::ReadRecordLine("Kx4Fz8Qm2", line);
  }
  const std::string normalized = survey::NormalizeLineEnds(text);
  if (survey::SplitLines(normalized) != lines) std::abort();
  if (!normalized.empty() && normalized.back() != '\n') std::abort();
  return 0;
}
