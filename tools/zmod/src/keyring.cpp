/*
 * Keeps Ed25519 public keys under text ids, checks detached signatures against them, and makes
 * keys and signatures, all through OpenSSL's EVP interface. Adding a key turns its hexadecimal
 * text into 32 bytes, then into an OpenSSL key object that the ring holds; verification looks that
 * object up by id and uses it as it is. The functions that make keys and sign work from a bare
 * 32-byte seed and never touch a ring.
 */
#include "tools/zmod/src/keyring.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "tools/zmod/src/ed25519_point.h"
#include "tools/zmod/src/hex_text.h"

namespace zv::zmod {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A null key may be passed: EVP_PKEY_free ignores null, so callers can wrap first and test the
// result afterwards.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* k) {
  return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

// OpenSSL's queue of errors is per thread; a failed call must not leave its entries to a later caller.
std::string openssl_failure(const char* what) {
  // Takes the oldest queued error, the one nearest the cause, before the rest are dropped.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return text;
}

}  // namespace

Result<KeyRing> zmod_keyring_add(KeyRing ring, std::string_view key_id, std::string_view key_text) {
  auto bytes = hex_read_bytes<32>(key_text);
  if (!bytes) return zmod_err(Code::BadKey, std::string(key_id));
  // EVP_PKEY_new_raw_public_key checks the length but not that the bytes decode to a point, so a
  // bad key has to be caught here rather than surface later as a failed signature.
  if (!ed25519_point_decodes(*bytes)) return zmod_err(Code::BadKey, "signature error");
  EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes->data(), bytes->size());
  if (k == nullptr) {
    ERR_clear_error();
    return zmod_err(Code::BadKey, "signature error");
  }
  ring.keys.push_back(TrustedKey{std::string(key_id), *bytes, own(k)});
  return ring;
}

Result<void> zmod_verify_signature(const KeyRing& ring, std::string_view key_id, std::string_view message,
                                   std::string_view signature_text) {
  // The search stops at the first match: with two keys under one id, a signature made with the
  // second is reported as a bad signature, not tried again.
  const TrustedKey* key = nullptr;
  for (const auto& k : ring.keys) {
    if (k.key_id == key_id) {
      key = &k;
      break;
    }
  }
  if (key == nullptr) return zmod_err(Code::UnknownKey, std::string(key_id));
  auto sig = hex_read_bytes<64>(signature_text);
  if (!sig) return zmod_err(Code::BadSignature, std::string(key_id));

  // One-shot pure Ed25519: S at or above the group order is refused, R is compared by its encoding, and
  // small-order points are not refused for that alone.
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing. EVP_DigestVerify can return
  // 0 or a negative value on failure, so the result is compared with 1 and not used as a truth
  // value.
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key->verifier.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), sig->data(), sig->size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  if (!ok) return zmod_err(Code::BadSignature, std::string(key_id));
  return {};
}

Result<KeyPair> zmod_keygen() {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (raw == nullptr) return zmod_err(Code::BadKey, openssl_failure("key generation failed"));
  auto k = own(raw);
  KeyPair pair{};
  // Both lengths go in as buffer capacity and come back as bytes written, hence the comparison
  // with 32 afterwards.
  std::size_t seed_len = pair.seed.size(), pub_len = pair.public_key.size();
  if (EVP_PKEY_get_raw_private_key(k.get(), pair.seed.data(), &seed_len) != 1 ||
      EVP_PKEY_get_raw_public_key(k.get(), pair.public_key.data(), &pub_len) != 1 || seed_len != 32 ||
      pub_len != 32)
    return zmod_err(Code::BadKey, openssl_failure("key generation failed"));
  return pair;
}

Result<std::array<std::uint8_t, 32>> zmod_public_key(const std::array<std::uint8_t, 32>& seed) {
  auto k = own(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  if (!k || EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &len) != 1 || len != 32)
    return zmod_err(Code::BadKey, openssl_failure("unusable secret key"));
  return pub;
}

Result<std::array<std::uint8_t, 64>> zmod_sign(const std::array<std::uint8_t, 32>& seed,
                                               std::string_view message) {
  auto k = own(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!k) return zmod_err(Code::BadKey, openssl_failure("unusable secret key"));
  MdCtx ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  // Ed25519 signing is deterministic: the same seed and message give the same 64 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      len != sig.size())
    return zmod_err(Code::BadSignature, openssl_failure("signing failed"));
  return sig;
}

}  // namespace zv::zmod
