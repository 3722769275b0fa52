// The survey data file "QJV_DB": one record line per line, newest first, every
// line ended by LF.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

inline constexpr const char* kDataFileName = "QJV_DB";

// Calls `onLine` for every line of `text`, in order. A line ends at LF, at CR
// or at CR LF; a last line without an end counts; empty text has no lines.
// Lines are views into `text` (NUL bytes and any length are fine).
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& onLine);

// The lines of `text` as ForEachLine finds them.
std::vector<std::string> SplitLines(std::string_view text);

// `text` without its CR and LF bytes: one line.
std::string WithoutLineBreaks(std::string_view text);

// `text` with every line ended by exactly one LF, lines otherwise unchanged
// (CR and CR LF ends become LF, a missing last end is added).
std::string NormalizeLineEnds(std::string_view text);

// Turns text handed over in chunks into lines each ended by one LF (the line
// reader's ends: LF, CR, CR LF; a last line without an end gets one after
// Finish). Chunks without a CR, the usual case, pass through uncopied. Keeps
// its own copy of `out`, so a temporary callable is fine.
class LineEndNormalizer {
 public:
  explicit LineEndNormalizer(std::function<void(std::string_view)> out);
  void Feed(std::string_view chunk);
  void Finish();

 private:
  std::function<void(std::string_view)> out_;
  std::string scratch_;
  bool afterCr_ = false;
  bool endsWithLf_ = true;  // nothing written yet: nothing to end
};

// Reads the data file's lines. Throws std::system_error naming the file.
std::vector<std::string> ReadDataLines(const std::string& path);

// The newest-first writer: rewrites the data file atomically with `line` (no
// line end of its own) as the first line, followed by every line that was
// there, unchanged except that each ends with LF. Throws std::system_error
// naming the file when it cannot be read or written; the file is then
// unchanged.
void PrependDataLine(const std::string& path, std::string_view line);

}  // namespace survey
