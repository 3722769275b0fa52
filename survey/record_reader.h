// Reading the survey data file: its lines and the five fields of each line,
// as views into the text read. The search, the tests and the fuzz targets
// all read through here.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace survey {

// The fields of a record line, in file order.
enum RecordField : int { kFieldData, kFieldHora, kFieldOpera, kFieldSenti, kFieldQtd };
inline constexpr int kRecordFieldCount = 5;

// The comma-separated fields of one line: missing fields are empty, text
// after a fifth comma is ignored. Views into the line, still enciphered.
using RecordFields = std::array<std::string_view, kRecordFieldCount>;
RecordFields SplitRecordFields(std::string_view line);

// The lines of a data-file text, in order. A line ends at LF, at CR or at
// CR LF; a last line without an end counts (a cut last record is still read);
// empty text has no lines; empty lines are given like any other.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text);
  // The next line without its end; false after the last one.
  bool Next(std::string_view& line);
  // The same, with the line's fields as SplitRecordFields gives them, found
  // in the same pass over the text.
  bool Next(std::string_view& line, RecordFields& fields);
  // The 1-based number of the line Next gave last.
  std::size_t Number() const { return number_; }

 private:
  // Counts the line just given, which ends at `end`, and moves past its end.
  void PassLineEnd(std::size_t end);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0;
  bool done_ = false;
};

// The line of `text` that starts at `start`, up to its CR or LF or the text's end.
std::string_view LineAt(std::string_view text, std::size_t start);

}  // namespace survey
