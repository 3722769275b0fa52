#include "survey/record_reader.h"

#include <cstring>

namespace survey {

namespace {

// Position of the first CR or LF at or after `from`, or text.size().
std::size_t LineEnd(std::string_view text, std::size_t from, bool lookForCr) {
  const char* base = text.data();
  const std::size_t n = text.size();
  if (from >= n) return n;
  const void* lf = std::memchr(base + from, '\n', n - from);
  const std::size_t lfPos = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : n;
  if (!lookForCr) return lfPos;
  const void* cr = std::memchr(base + from, '\r', lfPos - from);
  return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - base) : lfPos;
}

}  // namespace

LineCursor::LineCursor(std::string_view text)
    : text_(text), hasCr_(!text.empty() && std::memchr(text.data(), '\r', text.size()) != nullptr) {}

bool LineCursor::Next(std::string_view& line) {
  if (done_ || pos_ >= text_.size()) return false;
  const std::size_t end = LineEnd(text_, pos_, hasCr_);
  line = text_.substr(pos_, end - pos_);
  ++number_;
  if (end == text_.size()) {
    done_ = true;
  } else {
    pos_ = end + 1;
    if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  }
  return true;
}

std::string_view LineAt(std::string_view text, std::size_t start) {
  if (start >= text.size()) return {};
  return text.substr(start, LineEnd(text, start, true) - start);
}

RecordFields SplitRecordFields(std::string_view line) {
  // Lines are short: a plain scan beats a library call per field.
  RecordFields out;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (int i = 0; i < kRecordFieldCount; ++i) {
    const char* start = p;
    while (p != end && *p != ',') ++p;
    out[i] = std::string_view(start, static_cast<std::size_t>(p - start));
    if (p == end) break;
    ++p;
  }
  return out;
}

}  // namespace survey
