// SHA-256 against the FIPS 180 examples, HMAC-SHA256 against RFC 4231's test cases.
#include "survey/hmac_sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace survey {
namespace {

// Renders a digest as lowercase hex, high nibble first: byte 0xba gives kDigits[11] then
// kDigits[10], which is "ba".
std::string Hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Bytes(std::size_t count, char byte) { return std::string(count, byte); }

TEST(Sha256, PublishedExamples) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // Besides the short messages, the 112-byte case spans two 64-byte blocks and the million-'a'
  // case runs many blocks through the hash.
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // 56 bytes: the length no longer fits the first block
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Failure messages show at most 60 characters of the message, so the million-byte case stays
  // readable.
  for (const Case& c : cases) EXPECT_EQ(Hex(Sha256(c.message)), c.digest) << c.message.substr(0, 60);
}

TEST(HmacSha256, Rfc4231TestCases) {
  std::string key4;
  // key4 holds the bytes 1 through 25 in order; the loop stops at 25, well inside char's range.
  for (char b = 1; b <= 25; ++b) key4 += b;
  struct Case {
    int number;
    std::string key, data;
    const char* mac;  // case 5 gives only the first 128 bits
  };
  // Cases 6 and 7 use 131-byte keys, longer than SHA-256's 64-byte block, so HmacSha256 has to
  // hash the key first.
  const Case cases[] = {
      {1, Bytes(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {2, "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {3, Bytes(20, '\xaa'), Bytes(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {4, key4, Bytes(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {5, Bytes(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {6, Bytes(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, Bytes(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    // Only as many digits as the expected text holds are compared: 32 hex digits for case 5, all
    // 64 for the rest.
    const std::string mac = Hex(HmacSha256(c.key, c.data));
    EXPECT_EQ(mac.substr(0, std::string(c.mac).size()), c.mac) << "test case " << c.number;
  }
}

}  // namespace
}  // namespace survey
