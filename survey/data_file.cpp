/*
 * Splits text into lines and rewrites the survey data file by lines. Splitting goes through
 * LineCursor. LineEndNormalizer turns chunks into LF-ended lines and keeps afterCr_ across Feed
 * calls, so a CR that ends one chunk and an LF that starts the next count as one line end.
 * PrependDataLine streams the old file through a normalizer, behind the new head line, inside one
 * atomic rewrite.
 */
#include "survey/data_file.h"

#include <cstring>
#include <utility>

#include "survey/atomic_file.h"
#include "survey/record_reader.h"

namespace survey {

namespace {

// Already in the writers' own form: no CR and the last line ended.
bool HasOnlyLfEnds(std::string_view text) {
  // Text like this needs no pass through LineEndNormalizer; empty text counts too and stays empty.
  return (text.empty() || text.back() == '\n') && std::memchr(text.data(), '\r', text.size()) == nullptr;
}

}  // namespace

void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& onLine) {
  LineCursor lines(text);
  std::string_view line;
  while (lines.Next(line)) onLine(line);
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

LineEndNormalizer::LineEndNormalizer(std::function<void(std::string_view)> out) : out_(std::move(out)) {}

void LineEndNormalizer::Feed(std::string_view chunk) {
  if (chunk.empty()) return;
  // A CR that ended the previous chunk was already written as LF, so an LF opening this chunk
  // completes that same CR LF end and is dropped.
  if (afterCr_ && chunk.front() == '\n') chunk.remove_prefix(1);
  afterCr_ = false;
  if (chunk.empty()) return;
  if (std::memchr(chunk.data(), '\r', chunk.size()) == nullptr) {
    out_(chunk);
    endsWithLf_ = chunk.back() == '\n';
    return;
  }
  scratch_.clear();
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c == '\r') {
      scratch_.push_back('\n');
      if (i + 1 < chunk.size()) {
        if (chunk[i + 1] == '\n') ++i;
      } else {
        // The CR was the chunk's last byte: only the next chunk shows whether an LF follows it.
        afterCr_ = true;
      }
    } else {
      scratch_.push_back(c);
    }
  }
  out_(scratch_);
  // scratch_ is not empty here, because the chunk held at least one CR and every CR adds an LF.
  endsWithLf_ = scratch_.back() == '\n';
}

void LineEndNormalizer::Finish() {
  // Example: Feed("a\r") writes "a\n"; Feed("b") writes "b" and clears endsWithLf_; Finish then
  // adds "\n".
  if (!endsWithLf_) out_("\n");
  endsWithLf_ = true;
}

std::string NormalizeLineEnds(std::string_view text) {
  if (HasOnlyLfEnds(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  LineEndNormalizer normalizer([&](std::string_view s) { out.append(s); });
  normalizer.Feed(text);
  normalizer.Finish();
  return out;
}

std::vector<std::string> ReadDataLines(const std::string& path) { return SplitLines(ReadWholeFile(path)); }

void PrependDataLine(const std::string& path, std::string_view line) {
  std::string head;
  head.reserve(line.size() + 1);
  head.append(line);
  head.push_back('\n');
  // The old contents stream from the old file to the new one: memory stays
  // small whatever the file's size.
  RewriteFileWithOld(path, [&](const OldContents& old, const ChunkSink& write) {
    write(head);
    // The normalizer keeps its own copy of write, so each normalized piece goes straight into the
    // replacement file.
    LineEndNormalizer normalizer(write);
    old([&](std::string_view chunk) { normalizer.Feed(chunk); });
    normalizer.Finish();
  });
}

}  // namespace survey
