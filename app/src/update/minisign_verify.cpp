/*
 * Verifies a minisign signature with OpenSSL's Ed25519 and ties the package to the version named
 * in the signed comment. Key and signature go through the same path: base64 to file text, text to
 * lines, lines to bytes that are cut at fixed offsets once their sizes are checked. The comment is
 * handed on only after both signatures hold, so the version is never read from unverified text.
 * Failures leave at the first check that does not pass.
 */
#include "app/src/update/minisign_verify.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "zorvane-base/src/codec/base64.h"

namespace zv::update {
namespace {

using Fail = zv::Err<std::string>;

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. Blank lines are kept but a final newline
// adds none: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> decode_text(std::string_view b64) {
  auto bytes = base64_decode(b64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// For a hashed signature the message is the 64-byte digest itself, signed as ordinary Ed25519.
bool ed25519_verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sig,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest type must be null or the init fails.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 and an error may give a negative value, so anything but 1 counts as
  // failure.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

std::string_view strip_v(std::string_view s) {
  return !s.empty() && s[0] == 'v' ? s.substr(1) : s;
}

}  // namespace

zv::Result<VerifiedSignature, std::string> minisign_verify(std::string_view public_key_b64,
                                                           std::string_view signature_b64,
                                                           std::span<const std::uint8_t> data,
                                                           const Blake2b512Digest* digest) {
  // The public key: its file's second line holds "Ed", the 8-byte key id and the 32-byte key.
  const auto key_file = decode_text(public_key_b64);
  if (!key_file) return Fail{"the update public key is not valid base64"};
  const auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2) return Fail{"the update public key is not a minisign public key"};
  const auto key = base64_decode(key_lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return Fail{"the update public key is not a minisign public key"};

  const auto sig_file = decode_text(signature_b64);
  if (!sig_file) return Fail{"the signature is not valid base64"};
  const auto lines = lines_of(*sig_file);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return Fail{"the signature is not a minisign signature"};
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // 74 bytes are 2 + 8 + 64: algorithm, key id, signature. These size checks keep the offsets
  // below in range.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return Fail{"the signature is not a minisign signature"};
  const bool hashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!hashed && !plain) return Fail{"the signature uses an unsupported algorithm"};
  if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2))
    return Fail{"the signature was created with a different key than the one provided"};
  const std::span<const std::uint8_t> public_key(key->data() + 10, 32);
  const std::span<const std::uint8_t> signature(sig->data() + 10, 64);

  bool good = false;
  // The digest is taken on the caller's word: `data` is not compared with it.
  if (hashed && digest != nullptr) {
    good = ed25519_verify(public_key, signature, *digest);
  } else if (hashed) {
    std::array<std::uint8_t, 64> computed{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), computed.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
        length != computed.size())
      return Fail{"the package could not be hashed"};
    good = ed25519_verify(public_key, signature, computed);
  } else {
    // A legacy signature ignores `digest`, so `data` has to be there even when the caller passes
    // one.
    good = ed25519_verify(public_key, signature, data);
  }
  if (!good) return Fail{"signature verification failed: the package does not match its signature"};

  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix
  // or line ending: for "version:1.2" that is 64 + 11 = 75 bytes.
  std::vector<std::uint8_t> signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verify(public_key, *global, signed_comment))
    return Fail{"signature verification failed: the trusted comment does not match its signature"};
  return VerifiedSignature{std::string(comment)};
}

// The first field that starts with "version:" wins: "timestamp:1\tversion:1.2.3" gives "1.2.3". An
// empty value looks the same as a missing field, and update_signature_verify refuses both.
std::string trusted_comment_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (!trusted_comment.empty()) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.substr(0, kField.size()) == kField) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return {};
}

zv::Result<void, std::string> update_signature_verify(std::string_view public_key_b64,
                                                      std::string_view signature_b64,
                                                      std::string_view version,
                                                      std::span<const std::uint8_t> data,
                                                      const Blake2b512Digest* digest) {
  auto verified = minisign_verify(public_key_b64, signature_b64, data, digest);
  if (!verified.ok()) return Fail{verified.error()};
  const std::string signed_version = trusted_comment_version(verified.value().trusted_comment);
  if (signed_version.empty()) return Fail{"the signature's trusted comment names no version"};
  // Compared as text, not as numbers: "v1.4.0" equals "1.4.0", but "1.4" does not.
  if (strip_v(signed_version) != strip_v(version))
    return Fail{"the package was signed for version " + signed_version + ", not " + std::string(version)};
  return zv::Ok{};
}

}  // namespace zv::update
