// minisign signatures of update packages, checked with the configured public key: the key ids must
// match, the signature ("ED": over the BLAKE2b-512 of the file, "Ed": over the file itself) must hold,
// and the global signature over the signature and its trusted comment must hold, so that the comment
// (which names the version) cannot be swapped.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zorvane-base/src/result/result.h"

namespace zv::update {

struct VerifiedSignature {
  std::string trusted_comment;
};

// The BLAKE2b-512 of the data, for a caller that hashed it as it arrived.
using Blake2b512Digest = std::array<std::uint8_t, 64>;

// `public_key_b64`: a minisign public-key file, base64-encoded as one text. `signature_b64`: a minisign
// signature file, base64-encoded as one text. With `digest` (the data's BLAKE2b-512), a hashed signature
// ("ED") is checked against it without reading `data`; a legacy one ("Ed") reads `data` whole. Failures
// are English texts.
zv::Result<VerifiedSignature, std::string> minisign_verify(std::string_view public_key_b64,
                                                           std::string_view signature_b64,
                                                           std::span<const std::uint8_t> data,
                                                           const Blake2b512Digest* digest = nullptr);

// The "version:" field of a tab-separated trusted comment, or empty when there is none.
std::string trusted_comment_version(std::string_view trusted_comment);

// minisign_verify, then the comment's version must be there and equal `version` (a leading "v"
// ignored on both sides): a correctly signed older package cannot be offered as a newer release.
zv::Result<void, std::string> update_signature_verify(std::string_view public_key_b64,
                                                      std::string_view signature_b64,
                                                      std::string_view version,
                                                      std::span<const std::uint8_t> data,
                                                      const Blake2b512Digest* digest = nullptr);

}  // namespace zv::update
