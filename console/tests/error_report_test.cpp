// The console's two-line error report: cut to 255 bytes, never inside a
// character of its UTF-8 text.
#include <gtest/gtest.h>

#include <string>

#include "console/console_application.h"

namespace {

TEST(ErrorReport, CutToTheLastWholeCharacterWithin255Bytes) {
  const std::string head = "Exception at 00000000: Exception:\n";
  ASSERT_EQ(head.size(), 34u);
  // With the 34-byte head, 221 message bytes fit: 220 letters plus a two-byte ã would need 222, so
  // the ã is dropped whole and never split.
  const std::size_t room = 255 - head.size();  // bytes of the message that fit
  struct Case {
    const char* what;
    std::string message;
    std::string printed;  // the report's second line
  };
  // A short message gets a stop added at its end. The last case has 218 letters, ã and the stop,
  // exactly 221 bytes, so it prints unchanged.
  const Case cases[] = {
      {"short message", "Permissão negada", "Permissão negada."},
      {"a two-byte character across the cut", std::string(room - 1, 'a') + "ão negada",
       std::string(room - 1, 'a')},
      {"a three-byte character, one byte inside", std::string(room - 1, 'a') + "€ a mais",
       std::string(room - 1, 'a')},
      {"a three-byte character, two bytes inside", std::string(room - 2, 'a') + "€ a mais",
       std::string(room - 2, 'a')},
      {"a four-byte character, three bytes inside", std::string(room - 3, 'a') + "\xF0\x9F\x93\x81 pasta",
       std::string(room - 3, 'a')},
      {"the cut right after a character", std::string(room - 2, 'a') + "ão negada",
       std::string(room - 2, 'a') + "ã"},
      {"the cut right before a character", std::string(room, 'a') + "ão negada", std::string(room, 'a')},
      {"exactly 255 bytes with the stop", std::string(room - 3, 'a') + "ã.", std::string(room - 3, 'a') + "ã."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A zero address prints as 00000000, so every case shares the same head and differs only in
    // its second line.
    const std::string report = ErrorReport("Exception", c.message, 0);
    EXPECT_EQ(report, head + c.printed);
    EXPECT_LE(report.size(), 255u);
  }
}

}  // namespace
