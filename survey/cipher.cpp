#include "survey/cipher.h"

namespace survey {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
