#include "survey/data_file.h"

#include <cstring>

#include "survey/atomic_file.h"

namespace survey {

namespace {

// Position of the first CR or LF at or after `from`, or text.size().
std::size_t NextLineEnd(std::string_view text, std::size_t from) {
  const char* base = text.data();
  const std::size_t n = text.size();
  const void* lf = from < n ? std::memchr(base + from, '\n', n - from) : nullptr;
  const std::size_t lfPos = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : n;
  const void* cr = from < lfPos ? std::memchr(base + from, '\r', lfPos - from) : nullptr;
  return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - base) : lfPos;
}

// Already in the writers' own form: no CR and the last line ended.
bool HasOnlyLfEnds(std::string_view text) {
  return (text.empty() || text.back() == '\n') && std::memchr(text.data(), '\r', text.size()) == nullptr;
}

}  // namespace

void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& onLine) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = NextLineEnd(text, pos);
    onLine(text.substr(pos, end - pos));
    if (end == text.size()) break;
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::string NormalizeLineEnds(std::string_view text) {
  if (HasOnlyLfEnds(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  ForEachLine(text, [&](std::string_view line) {
    out.append(line);
    out.push_back('\n');
  });
  return out;
}

std::vector<std::string> ReadDataLines(const std::string& path) { return SplitLines(ReadWholeFile(path)); }

void PrependDataLine(const std::string& path, std::string_view line) {
  std::string old = ReadWholeFile(path);
  if (!HasOnlyLfEnds(old)) old = NormalizeLineEnds(old);
  std::string head;
  head.reserve(line.size() + 1);
  head.append(line);
  head.push_back('\n');
  RewriteFileAtomically(path, head, old);
}

}  // namespace survey
