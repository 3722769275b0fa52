// Text in and out on the console. The polling thread and the main thread both
// print, so every write is one locked, flushed call: lines never interleave and a
// pipe reader sees each line at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Console_Text {

// Prints the text and a line feed.
void WriteLine(std::string_view Text);
// Prints the text without a line break (a prompt) and flushes it.
void Write(std::string_view Text);
// Reads one answer line without its line end; nothing when the input ended
// before any byte of an answer (a last line without LF counts).
std::optional<std::string> ReadAnswer();

}  // namespace Console_Text
