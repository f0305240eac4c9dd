// RFC 8032, section 7.1, tests 1 and 2, and the signature with S + L in place of S (the same scalar modulo
// the group order L, so only a canonical-S check refuses it).
#pragma once

#include <cstdint>
#include <string>

#include "tools/zmod/src/hex_text.h"
#include "zorvane-base/src/text/hex.h"

namespace zv::zmod::testing {

inline constexpr const char* kSeed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr const char* kPublic1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr const char* kSig1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
    "0595bbe24655141438e7a100b";
inline constexpr const char* kPublic2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
inline constexpr const char* kSig2 =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
    "eb4302aeeb00d291612bb0c00";

inline std::string with_s_plus_l(const char* signature_hex) {
  static const std::uint8_t l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  auto sig = hex_read_bytes<64>(signature_hex);
  if (!sig) return {};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = (*sig)[32 + i] + l[i] + carry;
    (*sig)[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return carry == 0 ? hex_lower_encode(*sig) : std::string();
}

}  // namespace zv::zmod::testing
