// Decoding of a compressed Edwards25519 point as RFC 8032 (section 5.1.3) decodes a public key. OpenSSL
// does not decode a raw public key when it is made, only when it verifies; the key ring refuses a key
// that is no point when the key is added.
#pragma once

#include <array>
#include <cstdint>

namespace zv::zmod {

// False when y is not below p, when x^2 = (y^2 - 1) / (d y^2 + 1) has no root, or when x = 0 with its
// sign bit set.
bool ed25519_point_decodes(const std::array<std::uint8_t, 32>& encoded);

}  // namespace zv::zmod
