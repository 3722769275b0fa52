#include "console/console_text.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Console_Text {
namespace {
std::mutex Out_Guard;

void Put(std::string_view Text, bool Line_End) {
  std::lock_guard<std::mutex> Lock(Out_Guard);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  if (Line_End) std::fputc('\n', stdout);
  // A failed write (closed output) is dropped; the next line is tried again.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) std::clearerr(stdout);
}
}  // namespace

void WriteLine(std::string_view Text) { Put(Text, true); }

void Write(std::string_view Text) { Put(Text, false); }

std::optional<std::string> ReadAnswer() {
  char* Line = nullptr;
  size_t Size = 0;
  ssize_t Got = getline(&Line, &Size, stdin);
  if (Got <= 0) {
    std::free(Line);
    return std::nullopt;
  }
  std::string Answer(Line, static_cast<size_t>(Got));
  std::free(Line);
  // A line ends at LF, CR LF or the end of input; only the end is dropped.
  if (!Answer.empty() && Answer.back() == '\n') Answer.pop_back();
  if (!Answer.empty() && Answer.back() == '\r') Answer.pop_back();
  return Answer;
}

}  // namespace Console_Text
