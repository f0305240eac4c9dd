/*
 * Opens regular files and reads them through a descriptor that UserFile owns. user_file_open hands
 * back the descriptor with the size seen at opening, and user_file_read_all reads on from the
 * descriptor's current position, up to a limit. Moving a UserFile leaves -1 behind, so the
 * descriptor is closed once.
 */
#include "app/src/core/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zv {

namespace {

AppError io_detail(std::string_view detail) {
  return apperror_add_param_str(app_error_new("io.error"), "detail", detail);
}

}  // namespace

UserFile::UserFile(UserFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}

UserFile& UserFile::operator=(UserFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
  }
  return *this;
}

UserFile::~UserFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool path_has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

AppResult<UserFile> user_file_open(const std::filesystem::path& path) {
  // c_str() would end at the NUL, so "a\0b" would open "a" instead.
  if (path_has_nul(path)) return Err{io_detail("nom de fichier contenant un caractère nul")};
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; it is cleared once the file
  // is known to be regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    return Err{apperror_from_errno(err)};
  }
  // From here the descriptor belongs to file, whose destructor closes it on the error returns
  // below.
  UserFile file(fd, static_cast<std::uint64_t>(st.st_size));
  if (!S_ISREG(st.st_mode)) return Err{io_detail("pas un fichier ordinaire")};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Err{apperror_from_errno(errno)};
  return file;
}

AppResult<std::optional<std::vector<std::uint8_t>>> user_file_read_all(const UserFile& file,
                                                                       std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(file.size(), limit)));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{apperror_from_errno(errno)};
    if (n == 0) break;
    // Exactly limit bytes still pass; one more gives an empty optional, which is not an error.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::optional<std::vector<std::uint8_t>>();
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace zv
