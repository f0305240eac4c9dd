// The content hash every cache of the library is keyed by.
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "app/src/core/hex.h"
#include "app/src/core/user_file.h"
#include "app/src/library/library_service.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBlock = 262144;

AppError io_detail(std::string_view detail) {
  return apperror_add_param_str(app_error_new("io.error"), "detail", detail);
}

}  // namespace

AppResult<std::string> sha256_file(const fs::path& path, const std::function<AppResult<void>()>& checkpoint) {
  // A file swapped for a FIFO after the scan found it would block here for good, out of the cancel's reach.
  ZV_TRY_ASSIGN(const UserFile file, user_file_open(path));
  const int fd = file.fd();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return Err{io_detail("SHA-256 indisponible")};
  std::vector<std::uint8_t> buf(kHashBlock, 0);
  for (;;) {
    if (checkpoint) ZV_TRY(checkpoint());
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{apperror_from_errno(errno)};
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  std::uint8_t digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex_lower_encode(std::span<const std::uint8_t>(digest, len));
}

}  // namespace zv
