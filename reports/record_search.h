// The report window's record search: reads the survey data file once, keeps
// the records that pass the filters and counts the four ratings. A kept
// record is its line's position in the text read; its values are deciphered
// only when the grid, the export or the printed report asks for them. No
// widgets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reports {

// One row of the result table as it is shown: each value deciphered and cut
// to its field's size (Data 10, Hora 5, Opera 10, Nota 20, Qtd 20 bytes).
class ResultRow {
 public:
  enum Field { Data, Hora, Opera, Nota, Qtd };
  static constexpr int kFieldCount = 5;
  static constexpr std::array<std::size_t, kFieldCount> kFieldSize{10, 5, 10, 20, 20};

  std::string_view Value(int field) const {
    return {bytes_.data() + kOffset[field], static_cast<std::size_t>(length_[field])};
  }
  // The row of a record line: the first bytes of each field deciphered.
  static ResultRow FromLine(std::string_view key, std::string_view line);

 private:
  static constexpr std::array<std::size_t, kFieldCount> kOffset{0, 10, 15, 25, 45};
  // Left uninitialised: only the first length_ bytes of a field are read.
  std::array<char, 65> bytes_;
  std::array<std::uint8_t, kFieldCount> length_{};
};

// The kept rows, in the grid's order: the data file's last kept line first.
// Holds the text the search read and, per row, where its line starts. A copy
// shares them and never changes: a search makes new rows, it does not touch
// the ones a table or a printed report still holds.
class ResultRows {
 public:
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Row i in grid order, deciphered.
  ResultRow operator[](std::size_t i) const;
  ResultRow front() const { return (*this)[0]; }
  // The data-file line of row i, still enciphered.
  std::string_view Line(std::size_t i) const;
  void clear() { store_.reset(); }
  // Whether both are the same rows of the same search.
  bool SameAs(const ResultRows& o) const { return store_ == o.store_; }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ResultRow;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ResultRow;
    const_iterator(const ResultRows* rows, std::size_t i) : rows_(rows), i_(i) {}
    ResultRow operator*() const { return (*rows_)[i_]; }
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
  const_iterator end() const { return {this, size()}; }

 private:
  friend class RowsBuilder;
  struct Store;
  std::shared_ptr<const Store> store_;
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

// A search that cannot finish: a stored value or a time box's text that does
// not convert (the message names the value and, for stored values, the line
// and the file), or no memory for the result.
class SearchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Conversions of the texts the records and the time boxes hold. Each answers
// false when the text does not convert.
bool ParseDate(std::string_view text, CivilDate& date);  // "d/m/yyyy", a real calendar date
bool ParseTime(std::string_view text, int& minutes);     // "h:mm" on the 24-hour clock

// The rating text without the bytes 0 to 32 at either end.
std::string_view TrimRating(std::string_view text);

// Searches the records in `fileContents` (whole data-file text, copied).
// Throws SearchError as above; `result` is then incomplete and is not to be
// shown. `sourceName` names the file in error messages.
void SearchRecords(std::string_view key, std::string_view fileContents, const SearchFilters& filters,
                   SearchResult& result, std::string_view sourceName = {});

// Reads the data file at `path` through one descriptor into one buffer of its
// size, then searches it. A file that is replaced by rename meanwhile is seen
// whole, old or new. Throws std::system_error naming the file when it cannot
// be read or is not a regular file, SearchError as above.
void SearchDataFile(std::string_view key, const std::string& path, const SearchFilters& filters,
                    SearchResult& result);

}  // namespace reports
