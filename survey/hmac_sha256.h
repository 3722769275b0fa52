// SHA-256 and HMAC-SHA256, small and self-contained: the lock line carries a
// keyed hash of the machine's identity, and survey/ uses no crypto library.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace survey {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `data` (FIPS 180-4).
Sha256Digest Sha256(std::string_view data);

// HMAC-SHA256 of `message` under `key` (RFC 2104); a key longer than 64
// bytes is hashed first, as the RFC says.
Sha256Digest HmacSha256(std::string_view key, std::string_view message);

}  // namespace survey
