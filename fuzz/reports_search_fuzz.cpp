// The report search on any data-file text with filters taken from the input:
// no crash, a clear error or a result whose rows are within the file's lines
// and whose values are within their field sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reports/record_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t keyLen = data[1] % 10;
  if (size < 2u + keyLen) return 0;
  const std::string key(reinterpret_cast<const char*>(data + 2), keyLen);
  const std::string_view text(reinterpret_cast<const char*>(data + 2 + keyLen), size - 2 - keyLen);

  reports::SearchFilters f;
  f.byDate = mode & 1;
  f.dateFrom = {2020, 1, 1};
  f.dateTo = {2030, 12, 31};
  f.byTime = mode & 2;
  f.timeFrom = mode & 8 ? "__:__" : "00:00";
  f.timeTo = "23:59";
  f.byOperator = mode & 4;
  f.opera = "Ana";
  reports::SearchResult result;
  try {
    reports::SearchRecords(key, text, f, result, "fuzz");
  } catch (const reports::SearchError&) {
  }
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' || c == '\r';
  if (result.rows.size() > lines + 1) std::abort();
  for (const reports::ResultRow& row : result.rows)
    for (int i = 0; i < reports::ResultRow::kFieldCount; ++i)
      if (row.Value(i).size() > reports::ResultRow::kFieldSize[i]) std::abort();
  return 0;
}
