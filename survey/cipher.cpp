#include "survey/cipher.h"

#include <cstdint>

namespace survey {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Digit values by byte, shifted into place for the high and the low nibble;
// bit 8 marks a byte that is not a hex digit, so one OR of the two lookups
// gives either the byte or a value with bit 8 set.
struct HexTables {
  std::uint16_t hi[256];
  std::uint16_t lo[256];
  constexpr HexTables() : hi{}, lo{} {
    for (int c = 0; c < 256; ++c) {
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      hi[c] = v < 0 ? 0x100 : static_cast<std::uint16_t>(v << 4);
      lo[c] = v < 0 ? 0x100 : static_cast<std::uint16_t>(v);
    }
  }
};
constexpr HexTables kHex;

inline unsigned char DecodePair(const char* p) {
  const unsigned v = kHex.hi[static_cast<unsigned char>(p[0])] | kHex.lo[static_cast<unsigned char>(p[1])];
  return (v & 0x100) ? static_cast<unsigned char>(32) : static_cast<unsigned char>(v);
}

}  // namespace

unsigned char PairValue(const char* pair) { return DecodePair(pair); }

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

std::size_t DecifraInto(std::string_view key, std::string_view cipherText, char* out) {
  const std::size_t pairs = cipherText.size() / 2;
  const char* in = cipherText.data();
  const std::size_t n = key.size();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t j = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    unsigned char b = DecodePair(in + 2 * i);
    if (n > 0) {
      b ^= k[j];
      if (++j == n) j = 0;
    }
    out[i] = static_cast<char>(b);
  }
  return pairs;
}

void DecifraInto(std::string_view key, std::string_view cipherText, std::string& out) {
  out.resize(cipherText.size() / 2);
  DecifraInto(key, cipherText, out.data());
}

std::string DecifraTexto(std::string_view key, std::string_view cipherText) {
  std::string out;
  DecifraInto(key, cipherText, out);
  return out;
}

}  // namespace survey
