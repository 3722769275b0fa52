// The field cipher's deciphering rule written pair by pair, plainly: the
// cipher's tests and its fuzz target hold DecifraTexto to it.
#pragma once

#include <cstddef>
#include <string>

namespace qjv_testing {

inline std::string ReferenceDecipher(const std::string& key, const std::string& hex) {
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

}  // namespace qjv_testing
