// DecifraTexto on any text with any key: no crash, half the length, the same
// bytes as the pair-by-pair rule, and a clean cipher text comes back from
// CifraTexto unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "survey/cipher.h"

namespace {

// The deciphering rule pair by pair, to hold the fast paths to it.
std::string Reference(const std::string& key, const std::string& hex) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    unsigned char b = hi < 0 || lo < 0 ? 32 : static_cast<unsigned char>(hi * 16 + lo);
    if (!key.empty()) b ^= static_cast<unsigned char>(key[(i / 2) % key.size()]);
    out.push_back(static_cast<char>(b));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t keyLen = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
  const std::string key(reinterpret_cast<const char*>(data + 1), keyLen);
  const std::string text(reinterpret_cast<const char*>(data + 1 + keyLen), size - 1 - keyLen);

  const std::string plain = survey::DecifraTexto(key, text);
  if (plain.size() != text.size() / 2) std::abort();
  if (plain != Reference(key, text)) std::abort();
  const std::string again = survey::CifraTexto(key, plain);
  if (again.size() != plain.size() * 2) std::abort();
  if (text.size() % 2 == 0 && text.find_first_not_of("0123456789abcdef") == std::string::npos && again != text)
    std::abort();
  if (survey::DecifraTexto(key, survey::CifraTexto(key, text)) != text) std::abort();
  return 0;
}
