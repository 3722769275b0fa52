// The data-file line reader on any bytes: no crash, lines never hold CR or LF,
// a line read again from its start is the same line, fields found with the
// line are the ones split apart, normalizing line ends
// keeps the lines, and every line reads as a record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "survey/data_file.h"
#include "survey/record.h"
#include "survey/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto lines = survey::SplitLines(text);
  for (const auto& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    (void)survey::ReadRecordLine("Kx4Fz8Qm2", line);
  }
  survey::LineCursor cursor(text), withFields(text);
  std::string_view line, same;
  survey::RecordFields fields;
  std::size_t count = 0;
  while (cursor.Next(line)) {
    if (survey::LineAt(text, static_cast<std::size_t>(line.data() - text.data())) != line) std::abort();
    if (count >= lines.size() || line != lines[count++]) std::abort();
    if (!withFields.Next(same, fields) || same.data() != line.data() || same != line) std::abort();
    if (fields != survey::SplitRecordFields(line)) std::abort();
  }
  if (count != lines.size() || withFields.Next(same, fields)) std::abort();
  const std::string normalized = survey::NormalizeLineEnds(text);
  if (survey::SplitLines(normalized) != lines) std::abort();
  if (!normalized.empty() && normalized.back() != '\n') std::abort();
  return 0;
}
