// SHA-256 (FIPS 180-4, OpenSSL's libcrypto) in the form every content digest of the program is stored
// and compared in, 64 lower-case hexadecimal digits: of bytes, incrementally, and of a whole file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace zv {

class UserFile;

// An incremental SHA-256. Should OpenSSL fail (no memory), the digest is "", which matches no digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // False once OpenSSL has failed; the digest will then be "".
  bool ok() const { return ctx_ != nullptr; }
  void update(std::span<const std::uint8_t> bytes);
  // 64 lower-case hexadecimal digits; the hash is finished after this.
  std::string hex_digest();

 private:
  EVP_MD_CTX* ctx_;
};

// Whether the text has the form of a digest: exactly 64 lower-case hexadecimal digits. Only such a text
// may name a file or a folder (a cache entry, a result folder): a hash read from a document, a record, a
// row or an argument could be a path ("../../x") otherwise.
bool sha256_text_valid(std::string_view text);

// The digest of the bytes ("" should OpenSSL fail).
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// The refusal's detail for a file that changed while it was read, here and for whoever reads it after
// the hash (an import's decoding).
inline constexpr std::string_view kChangedWhileReadText = "le fichier a changé pendant sa lecture";

// The digest of a file's content, read in blocks of 256 KiB with `checkpoint` (when set) called before
// each read: its error ends the hash ("jobs.cancelled" from a job's checkpoint). The file is opened as
// user_file_open does, so a FIFO swapped in for it cannot hold the thread, and read no further than the
// size it had then: one that reads past it, or ends before it, has changed ("io.error" {detail "le
// fichier a changé pendant sa lecture"}). "io.error" {detail}.
AppResult<std::string> sha256_file(const std::filesystem::path& path,
                                   const std::function<AppResult<void>()>& checkpoint);
// The same over a file just opened with user_file_open, for a caller that tells a failure to open from
// a failure to read, or that wants the size the digest covers (file.size(), once this succeeds).
AppResult<std::string> sha256_user_file(const UserFile& file,
                                        const std::function<AppResult<void>()>& checkpoint);

}  // namespace zv
