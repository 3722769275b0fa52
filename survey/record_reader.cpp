/*
 * Walks data-file text line by line without copying it. LineCursor keeps a position, a line count
 * and a done flag over the viewed text. Each Next finds the line's end (the first CR or LF), hands
 * back a view of the line and calls PassLineEnd, which steps over the end and treats CR LF as one
 * end. The overload with fields finds the commas in the same scan: with SSE2 it checks sixteen
 * bytes at a time, and a byte loop takes the rest. Every view points into the text given to the
 * constructor, so that text must outlive them.
 */
#include "survey/record_reader.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace survey {

namespace {

// Position of the first CR or LF at or after `from`, or text.size().
std::size_t LineEnd(std::string_view text, std::size_t from, bool lookForCr) {
  const char* base = text.data();
  const std::size_t n = text.size();
  // A start at or past the end gives the text's size.
  if (from >= n) return n;
  const void* lf = std::memchr(base + from, '\n', n - from);
  const std::size_t lfPos = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : n;
  if (!lookForCr) return lfPos;
  // CR is sought only before the LF, so the earlier end wins: from 0 in "ab\r\ncd", LF is at 3 and
  // CR at 2, giving 2.
  const void* cr = std::memchr(base + from, '\r', lfPos - from);
  return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - base) : lfPos;
}

}  // namespace

LineCursor::LineCursor(std::string_view text) : text_(text) {}

bool LineCursor::Next(std::string_view& line) {
  // pos_ reaches the size when the text ends with a line end, so "a\n" gives one line and no empty
  // one after it.
  if (done_ || pos_ >= text_.size()) return false;
  const std::size_t end = LineEnd(text_, pos_, true);
  line = text_.substr(pos_, end - pos_);
  PassLineEnd(end);
  return true;
}

bool LineCursor::Next(std::string_view& line, RecordFields& fields) {
  if (done_ || pos_ >= text_.size()) return false;
  const char* const start = text_.data() + pos_;
  const char* const last = text_.data() + text_.size();
  const char* commas[kRecordFieldCount];
  int found = 0;
  const char* p = start;
  const char* end = nullptr;
#if defined(__SSE2__)
  // Sixteen bytes at a time: one pass finds the line's end and its commas
  // (lines are about 80 bytes; a call per field cost more than the rest of
  // the search).
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), comma = _mm_set1_epi8(',');
  // The loop ends once fewer than 16 bytes remain or an end is found; the byte loop below goes on
  // from p.
  for (; !end && last - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned ends =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    if (ends) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(ends));
      // Drops commas past the line's end: with the end at bit 5, the mask keeps bits 0 to 4.
      marks &= (1u << at) - 1;
      end = p + at;
    }
    // Each round clears the lowest set bit; at most five commas are kept.
    for (; marks && found < kRecordFieldCount; marks &= marks - 1)
      commas[found++] = p + __builtin_ctz(marks);
  }
#endif
  for (; !end && p != last; ++p) {
    const char c = *p;
    if (c == '\n' || c == '\r') end = p;
    else if (c == ',' && found < kRecordFieldCount) commas[found++] = p;
  }
  if (!end) end = last;
  line = std::string_view(start, static_cast<std::size_t>(end - start));
  const char* from = start;
  for (int i = 0; i < kRecordFieldCount; ++i) {
    // Fields after the last comma found are empty: "a,b" gives "a", "b" and three empty fields. A
    // fifth comma ends the fifth field, so any text after it is ignored.
    const char* to = i < found ? commas[i] : end;
    fields[i] = std::string_view(from, static_cast<std::size_t>(to - from));
    from = i < found ? to + 1 : end;
  }
  PassLineEnd(static_cast<std::size_t>(end - text_.data()));
  return true;
}

void LineCursor::PassLineEnd(std::size_t end) {
  ++number_;
  // The end equals the size only for a last line without an end; done_ then stops further calls.
  if (end == text_.size()) {
    done_ = true;
    return;
  }
  pos_ = end + 1;
  // A CR directly followed by LF is one end; a lone CR ends a line by itself.
  if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
}

std::string_view LineAt(std::string_view text, std::size_t start) {
  if (start >= text.size()) return {};
  return text.substr(start, LineEnd(text, start, true) - start);
}

RecordFields SplitRecordFields(std::string_view line) {
  RecordFields out;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (int i = 0; i < kRecordFieldCount; ++i) {
    // The p != end test avoids searching an empty range; the break leaves the later fields as
    // empty views.
    const void* comma = p != end ? std::memchr(p, ',', static_cast<std::size_t>(end - p)) : nullptr;
    const char* stop = comma ? static_cast<const char*>(comma) : end;
    out[i] = std::string_view(p, static_cast<std::size_t>(stop - p));
    if (!comma) break;
    p = stop + 1;
  }
  return out;
}

}  // namespace survey
