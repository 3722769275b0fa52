// The report window's record search: reads the survey data file once,
// deciphers what the filters and the result table need, keeps the records that
// pass the filters and counts the four ratings. No widgets.
#pragma once

#include <array>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reports {

// One row of the result table. Each value is held cut to its field's size
// (Data 10, Hora 5, Opera 10, Nota 20, Qtd 20 bytes), in place: a million rows
// cost no allocation per row.
class ResultRow {
 public:
  enum Field { Data, Hora, Opera, Nota, Qtd };
  static constexpr int kFieldCount = 5;
  static constexpr std::array<std::size_t, kFieldCount> kFieldSize{10, 5, 10, 20, 20};

  std::string_view Value(int field) const {
    return {bytes_.data() + kOffset[field], static_cast<std::size_t>(length_[field])};
  }
  // Space for a field's value; `length` at most its size.
  char* Buffer(int field) { return bytes_.data() + kOffset[field]; }
  void SetLength(int field, std::size_t length) { length_[field] = static_cast<std::uint8_t>(length); }
  // Copies `value` cut to the field's size.
  void Set(int field, std::string_view value);

 private:
  static constexpr std::array<std::size_t, kFieldCount> kOffset{0, 10, 15, 25, 45};
  std::array<char, 65> bytes_{};
  std::array<std::uint8_t, kFieldCount> length_{};
};

// A calendar date compared by whole days.
struct CivilDate {
  int year = 0, month = 0, day = 0;
  int Key() const { return (year * 100 + month) * 100 + day; }
};

struct SearchFilters {
  bool byDate = false;
  CivilDate dateFrom, dateTo;  // both ends included
  bool byTime = false;
  std::string timeFrom, timeTo;  // the time boxes' texts, "hh:mm"
  bool byOperator = false;
  std::string opera;  // compared byte for byte with the stored operator
};

// The four rating counts, weighted by each record's stored count.
struct RatingCounts {
  std::int32_t muitoSatisfeito = 0;
  std::int32_t satisfeito = 0;
  std::int32_t insatisfeito = 0;
  std::int32_t muitoInsatisfeito = 0;
};

struct SearchResult {
  // Kept records in the grid's order: the data file's last line first. Each
  // kept record goes before the one kept before it; a deque grows without
  // moving what it holds, so the rows cost no more than themselves.
  std::deque<ResultRow> rows;
  RatingCounts counts;
};

// A stored value or a time box's text that does not convert. The message
// names the value and, for stored values, the data file's line number.
class SearchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Conversions of the texts the records and the time boxes hold. Each answers
// false when the text does not convert.
bool ParseDate(std::string_view text, CivilDate& date);  // "d/m/yyyy", a real calendar date
bool ParseTime(std::string_view text, int& minutes);     // "h:mm" on the 24-hour clock
bool ParseCount(std::string_view text, std::int32_t& count);  // decimal, optional sign

// The rating text without the bytes 0 to 32 at either end.
std::string_view TrimRating(std::string_view text);

// Searches the records in `fileContents` (whole data-file text). On a value
// that does not convert it throws SearchError; `result` then holds the rows
// kept so far (in grid order) and the counts so far.
// `sourceName` names the file in error messages.
void SearchRecords(std::string_view key, std::string_view fileContents, const SearchFilters& filters,
                   SearchResult& result, std::string_view sourceName = {});

// Reads the data file at `path` through one descriptor into one buffer of its
// size, then searches it. A file that is replaced by rename meanwhile is seen
// whole, old or new. Throws std::system_error naming the file when it cannot
// be read or is not a regular file, SearchError as above.
void SearchDataFile(std::string_view key, const std::string& path, const SearchFilters& filters,
                    SearchResult& result);

}  // namespace reports
