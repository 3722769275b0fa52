// The report window's record search: reads the survey data file once,
// deciphers what the filters and the result table need, keeps the records that
// pass the filters and counts the four ratings. No widgets.
#pragma once

#include <array>
#include <memory>
#include <vector>
#include <cstddef>
#include <cstdint>
#include <iterator>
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
  // Left uninitialised: only the first length_ bytes of a field are read.
  std::array<char, 65> bytes_;
  std::array<std::uint8_t, kFieldCount> length_{};
};

// The kept rows, in the grid's order: each added row goes before the ones
// added earlier. Rows live in fixed chunks, so adding one never moves the
// others and the store holds little more than the rows themselves.
class ResultRows {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Row i in grid order (0 is the row added last).
  const ResultRow& operator[](std::size_t i) const { return At(size_ - 1 - i); }
  const ResultRow& front() const { return (*this)[0]; }
  // A new first row, empty.
  ResultRow& AddFront();
  void clear();

  ResultRows() = default;
  ResultRows(ResultRows&&) noexcept = default;
  ResultRows& operator=(ResultRows&&) noexcept = default;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ResultRow;
    using difference_type = std::ptrdiff_t;
    using pointer = const ResultRow*;
    using reference = const ResultRow&;
    const_iterator(const ResultRows* rows, std::size_t i) : rows_(rows), i_(i) {}
    reference operator*() const { return (*rows_)[i_]; }
    pointer operator->() const { return &(*rows_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const ResultRows* rows_;
    std::size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  // Chunks of 2 MiB, mapped on demand (see AddFront).
  static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
  static constexpr std::size_t kChunk = kChunkBytes / sizeof(ResultRow);
  struct Unmap {
    void operator()(ResultRow* p) const;
  };
  const ResultRow& At(std::size_t added) const { return chunks_[added / kChunk].get()[added % kChunk]; }
  std::vector<std::unique_ptr<ResultRow, Unmap>> chunks_;
  std::size_t size_ = 0;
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
  // Kept records in the grid's order: the data file's last line first.
  ResultRows rows;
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
