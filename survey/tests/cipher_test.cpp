/*
 * Tests the hex XOR cipher. CifraTexto XORs each text byte with the key byte at the same position,
 * counted modulo the key's length, and writes every result as two lower-case hex digits.
 * DecifraTexto reads the digits back in pairs. Table rows pin the edge cases. A round trip over
 * all 256 byte values checks that the two undo each other. Seeded random texts, some with
 * non-digits, are compared with qjv_testing::ReferenceDecipher, and PairValue is checked against
 * the same reference.
 */
#include "survey/cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cipher_reference.h"

namespace survey {
namespace {

// One row: the key, the plain text and its expected cipher text, with the name printed when the
// row fails.
struct CipherCase {
  const char* name;
  std::string key;
  std::string plain;
  std::string cipher;
};

// 'A' ^ 'K' = 0x0a, 'B' ^ 'q' = 0x33, ...
const CipherCase kCifra[] = {
    {"empty text", "Kq7Jv3Rm9", "", ""},
    {"empty key writes plain bytes", "", "Ab\xff", "4162ff"},
    {"lower-case hex, high nibble first", "K", "A", "0a"},
    {"key wraps at its length", "ab", "aaaa", "00030003"},
    {"byte ten uses key byte one again", "Kq7Jv3Rm9", std::string(10, 'K'),
     "00" "3a" "7c" "01" "3d" "78" "19" "26" "72" "00"},
    {"NUL bytes are bytes", "K", std::string("\0\0", 2), "4b4b"},
};

TEST(CifraTexto, Table) {
  for (const auto& c : kCifra) EXPECT_EQ(CifraTexto(c.key, c.plain), c.cipher) << c.name;
}

// Counts bytes, not characters: in UTF-8 'ã' takes two bytes, so the 13 characters are 14 bytes
// and 28 hex digits.
TEST(CifraTexto, NaoInformadoIs28HexDigits) {
  EXPECT_EQ(CifraTexto("Kq7Jv3Rm9", "Não Informado").size(), 28u);
}

struct DecifraCase {
  const char* name;
  std::string key;
  std::string cipher;
  std::string plain;
};

// A pair that is not two hex digits deciphers as 32 XOR the key byte. For example, "+1 1" with an
// empty key is the pairs "+1" and " 1", giving two blanks; an odd last digit is dropped.
const DecifraCase kDecifra[] = {
    {"empty", "K", "", ""},
    {"lower case", "K", "0a", "A"},
    {"upper case gives the same byte", "", "FFaB", "\xff\xab"},
    {"odd length loses its last digit", "", "41424", "AB"},
    {"single digit gives nothing", "K", "4", ""},
    {"non-hex pair is 32 XOR key byte", "Kq", "00zz", std::string("K") + static_cast<char>(32 ^ 'q')},
    {"half-hex pair is 32 too", "", "4g", " "},
    {"sign or blank is not a digit", "", "+1 1", "  "},
    {"empty key, non-hex pair", "", "zz", " "},
};

TEST(DecifraTexto, Table) {
  for (const auto& c : kDecifra) EXPECT_EQ(DecifraTexto(c.key, c.cipher), c.plain) << c.name;
}

TEST(DecifraTexto, UndoesCifraTextoForEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const std::string key : {"", "K", "Kq7Jv3Rm9", "\xff\x00z"}) {
    EXPECT_EQ(DecifraTexto(key, CifraTexto(key, all)), all);
    // The cipher text holds only lower-case hex digits, whatever the key.
    EXPECT_EQ(CifraTexto(key, all).find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// DecifraTexto against a plain pair-by-pair reading of the rule: short and
// long texts, keys shorter and longer than the text, hex digits of both cases
// and bytes that are not digits at every position.
TEST(DecifraTexto, MatchesThePairByPairRule) {
  const auto reference = qjv_testing::ReferenceDecipher;
  unsigned seed = 12345;
  // A fixed-seed linear step keeps bits 16 to 30 of the seed, so every run draws the same digits
  // and a failing case repeats.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  const char digits[] = "0123456789abcdefABCDEF";
  for (const std::string& key : std::vector<std::string>{"", "K", "Kq7Jv3Rm9", std::string(70, 'z'), std::string("\0\xff", 2)}) {
    // Lengths just below, at and above 16, 32 and 4096, plus 0, 1 and a large odd length.
    for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 4095u, 4096u, 4097u, 9001u}) {
      std::string hex(len, '0');
      // Index modulo 22 picks from both cases of digits.
      for (char& c : hex) c = digits[next() % 22];
      EXPECT_EQ(DecifraTexto(key, hex), reference(key, hex)) << "key " << key.size() << " len " << len;
      for (const char bad : {'g', 'G', '@', '`', '/', ':', ' ', '\0', '\xc3'}) {
        if (len == 0) break;
        std::string spoiled = hex;
        // One random position is replaced by a non-digit, including NUL and a byte above 127.
        spoiled[next() % len] = bad;
        EXPECT_EQ(DecifraTexto(key, spoiled), reference(key, spoiled)) << "bad byte " << int(bad) << " len " << len;
      }
    }
  }
  // DecifraInto must replace what the string already held, not append to it.
  std::string reused = "left over";
  DecifraInto("K", "0a0a", reused);
  EXPECT_EQ(reused, "AA");
}

// Every pair of bytes, digits of both cases and bytes that are not digits,
// reads as the rule deciphers it without a key.
TEST(PairValue, ReadsAPairAsDecifraTextoDoes) {
  // The bytes just outside each digit range ('/', ':', '@', '`', 'g', 'G'), a blank and a high
  // byte; NUL is appended apart because a literal would end there.
  const std::string bytes = std::string("09afAFgG@`/: \xc3z") + '\0';
  for (const char high : bytes)
    for (const char low : bytes) {
      const char pair[] = {high, low};
      // With an empty key, the reference's first byte is the pair's own value.
      EXPECT_EQ(static_cast<char>(PairValue(pair)), qjv_testing::ReferenceDecipher("", std::string(pair, 2))[0])
          << int(high) << " " << int(low);
    }
}

}  // namespace
}  // namespace survey
