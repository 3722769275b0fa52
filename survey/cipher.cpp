#include "survey/cipher.h"

namespace survey {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Digit values by byte, -1 for a byte that is not a hex digit.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value{} {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<signed char>(c - 'A' + 10);
  }
};
constexpr HexTable kHex;

int HexValue(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

}  // namespace

std::string CifraTexto(std::string_view key, std::string_view text) {
  std::string out(text.size() * 2, '\0');
  const std::size_t n = key.size();
  std::size_t j = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (n > 0) {
      b ^= static_cast<unsigned char>(key[j]);
      if (++j == n) j = 0;
    }
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 0x0f];
  }
  return out;
}

std::string DecifraTexto(std::string_view key, std::string_view cipherText) {
  const std::size_t pairs = cipherText.size() / 2;
  std::string out(pairs, '\0');
  const std::size_t n = key.size();
  std::size_t j = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const int hi = HexValue(cipherText[2 * i]);
    const int lo = HexValue(cipherText[2 * i + 1]);
    unsigned char b = (hi < 0 || lo < 0) ? 32 : static_cast<unsigned char>(hi << 4 | lo);
    if (n > 0) {
      b ^= static_cast<unsigned char>(key[j]);
      if (++j == n) j = 0;
    }
    out[i] = static_cast<char>(b);
  }
  return out;
}

}  // namespace survey
