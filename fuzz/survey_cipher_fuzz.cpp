// DecifraTexto on any text with any key: no crash, half the length, the same
// bytes as the pair-by-pair rule, and a clean cipher text comes back from
// CifraTexto unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "survey/cipher.h"
#include "testing/cipher_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t keyLen = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
  const std::string key(reinterpret_cast<const char*>(data + 1), keyLen);
  const std::string text(reinterpret_cast<const char*>(data + 1 + keyLen), size - 1 - keyLen);

  const std::string plain = survey::DecifraTexto(key, text);
  if (plain.size() != text.size() / 2) std::abort();
  if (plain != qjv_testing::ReferenceDecipher(key, text)) std::abort();
  const std::string again = survey::CifraTexto(key, plain);
  if (again.size() != plain.size() * 2) std::abort();
  if (text.size() % 2 == 0 && text.find_first_not_of("0123456789abcdef") == std::string::npos && again != text)
    std::abort();
  if (survey::DecifraTexto(key, survey::CifraTexto(key, text)) != text) std::abort();
  return 0;
}
