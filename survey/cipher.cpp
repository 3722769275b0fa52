#include "survey/cipher.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
namespace {

// Sixteen hex digits to eight bytes (in the low half); false when any of them
// is not a hex digit (the caller then takes those pairs one by one).
inline bool DecodeBlock(const char* in, __m128i& bytes) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i zero = _mm_setzero_si128();
  const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_subs_epu8(digit, _mm_set1_epi8(9)), zero);
  // OR 0x20 folds "A"-"F" onto "a"-"f" and no other byte onto them.
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_subs_epu8(letter, _mm_set1_epi8(5)), zero);
  if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
  const __m128i value = _mm_or_si128(_mm_and_si128(isDigit, digit),
                                     _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  // Each 16-bit lane holds one pair: the high nibble's digit in its low byte.
  const __m128i hi = _mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4);
  const __m128i lo = _mm_srli_epi16(value, 8);
  bytes = _mm_packus_epi16(_mm_or_si128(hi, lo), zero);
  return true;
}

}  // namespace
#endif

std::size_t DecifraInto(std::string_view key, std::string_view cipherText, char* out) {
  const std::size_t pairs = cipherText.size() / 2;
  const char* in = cipherText.data();
  const std::size_t n = key.size();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight pairs at a time, XORed with a key stream of 8 * n bytes (whole key
  // rounds and whole blocks), so no byte needs its own key-wrap test. Short
  // texts (the record fields) do not repay building the stream.
  constexpr std::size_t kMaxKey = 64;
  const std::size_t len = n ? 8 * n : 8;
  if (n <= kMaxKey && pairs >= len && pairs >= 16) {
    unsigned char stream[8 * kMaxKey];
    for (std::size_t j = 0, r = 0; j < len; ++j) {
      stream[j] = n ? k[r] : 0;
      if (n && ++r == n) r = 0;
    }
    std::size_t p = 0;
    for (; i + 8 <= pairs; i += 8) {
      __m128i bytes;
      if (!DecodeBlock(in + 2 * i, bytes)) {
        unsigned char slow[16] = {};
        for (std::size_t j = 0; j < 8; ++j) slow[j] = DecodePair(in + 2 * (i + j));
        bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slow));
      }
      bytes = _mm_xor_si128(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stream + p)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
      p += 8;
      if (p == len) p = 0;
    }
  }
#endif
  // The rest (and everything on other CPUs or with longer keys) pair by pair.
  std::size_t j = n ? i % n : 0;
  for (; i < pairs; ++i) {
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
