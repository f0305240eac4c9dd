// The trusted public keys, each under a key id, and the Ed25519 check of a detached signature over exact
// bytes. Built once and only read afterwards, from any thread without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zmod/src/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zv::zmod {

struct TrustedKey {
  std::string key_id;                       // any text; several keys may share one id
  std::array<std::uint8_t, 32> public_key;  // the compressed point, known to decode
  std::shared_ptr<EVP_PKEY> verifier;       // OpenSSL's form of the same key, immutable
};

// In the order the keys were added.
struct KeyRing {
  std::vector<TrustedKey> keys;
};

// The ring with one more key at its end, or "badKey": with the key id when the text is not 64
// hexadecimal digits, with "signature error" when the 32 bytes are not a curve point.
Result<KeyRing> zmod_keyring_add(KeyRing ring, std::string_view key_id, std::string_view key_text);

// Checks a pure Ed25519 signature (128 hexadecimal digits) of exactly `message` under the first key of
// that id. "unknownKey" or "badSignature", both with the key id as detail.
Result<void> zmod_verify_signature(const KeyRing& ring, std::string_view key_id, std::string_view message,
                                   std::string_view signature_text);

// Signing, for the authors' tool and the tests: a key pair from the system's random source, the public
// key of a seed, and the 64-byte signature of a message.
struct KeyPair {
  std::array<std::uint8_t, 32> seed;
  std::array<std::uint8_t, 32> public_key;
};
Result<KeyPair> zmod_keygen();
Result<std::array<std::uint8_t, 32>> zmod_public_key(const std::array<std::uint8_t, 32>& seed);
Result<std::array<std::uint8_t, 64>> zmod_sign(const std::array<std::uint8_t, 32>& seed,
                                               std::string_view message);

}  // namespace zv::zmod
