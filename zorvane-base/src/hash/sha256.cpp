/*
 * Digests are computed with OpenSSL's EVP functions and come out as lower-case hex, or as an empty
 * string when OpenSSL fails. A Sha256 object keeps its failure state in the context pointer: a
 * failed step frees the context and leaves null, after which updates do nothing and the digest is
 * empty. Hashing a file opens it, feeds blocks from its descriptor to one such object, and turns
 * an empty digest into an error at the end.
 */
#include "zorvane-base/src/hash/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/text/hex.h"

namespace zv {
namespace {

constexpr std::size_t kFileBlock = 262144;

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (ctx_ != nullptr && !bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    // Null must follow the free: the destructor frees ctx_ again, which does nothing on null.
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

std::string Sha256::hex_digest() {
  unsigned char md[32];
  unsigned int len = 0;
  if (ctx_ == nullptr || EVP_DigestFinal_ex(ctx_, md, &len) != 1 || len != 32) return {};
  return hex_lower_encode(std::span<const std::uint8_t>(md, 32));
}

bool sha256_text_valid(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  // An empty span may have a null data pointer, so md serves as a valid address; with a size of 0
  // nothing is read from it.
  if (EVP_Digest(bytes.empty() ? md : bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1 ||
      len != 32)
    return {};
  return hex_lower_encode(std::span<const std::uint8_t>(md, 32));
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

AppResult<std::string> sha256_file(const std::filesystem::path& path,
                                   const std::function<AppResult<void>()>& checkpoint) {
  ZV_TRY_ASSIGN(const UserFile file, user_file_open(path));
  return sha256_user_file(file, checkpoint);
}

AppResult<std::string> sha256_user_file(const UserFile& file,
                                        const std::function<AppResult<void>()>& checkpoint) {
  Sha256 sha;
  if (!sha.ok()) return Err{app_error_new("io.error", "SHA-256 indisponible")};
  std::vector<std::uint8_t> buf(kFileBlock, 0);
  // Never past the size the file had when it was opened: a file that reads on (a kernel view claiming
  // size 0, one written to meanwhile) or ends short changed under the hash, which would name no content.
  // Once the size is read, one more read of a byte must find the end.
  std::uint64_t left = file.size();
  for (;;) {
    if (checkpoint) ZV_TRY(checkpoint());
    // A file of 307200 bytes asks for 262144, then 45056, then 1 for the closing read.
    const std::size_t want =
        left == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(left, kFileBlock));
    const ssize_t n = ::read(file.fd(), buf.data(), want);
    if (n < 0) {
      // An interrupted read consumed nothing, so the loop goes round again with `left` unchanged,
      // through the checkpoint too.
      if (errno == EINTR) continue;
      return Err{apperror_from_errno(errno)};
    }
    if (left == 0) {
      if (n > 0) return Err{app_error_new("io.error", kChangedWhileReadText)};
      break;
    }
    if (n == 0) return Err{app_error_new("io.error", kChangedWhileReadText)};
    sha.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    // A read may return fewer bytes than asked; n is at most `left`, so this cannot wrap below
    // zero.
    left -= static_cast<std::uint64_t>(n);
  }
  std::string digest = sha.hex_digest();
  // A failed update inside the loop is not tested there; it shows here as an empty digest.
  if (digest.empty()) return Err{app_error_new("io.error", "SHA-256 indisponible")};
  return digest;
}

}  // namespace zv
