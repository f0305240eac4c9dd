/*
 * Opens regular files as blocking descriptors and reads them whole under a byte limit.
 * user_file_open_io makes the checks and reports an IoError; user_file_open turns that into an
 * AppError, while user_file_read_small builds on it directly. Both readers loop until end of file
 * and hold the limit against the bytes really read, because the size taken at opening may be out
 * of date by then.
 */
#include "zorvane-base/src/file/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "zorvane-base/src/file/pseudo_fs.h"

namespace zv {

namespace {

IoError refused(std::string_view why) {
  return IoError::with_message(IoErrorKind::InvalidInput, std::string(why));
}

}  // namespace

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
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

zv::Result<UserFile, IoError> user_file_open_io(const std::filesystem::path& path) {
  // c_str() ends at the first NUL, so "song.wav\0.mp3" would open song.wav.
  if (path_has_nul(path)) return Err{refused(kNulInPathText)};
  // O_NONBLOCK lets a FIFO without a writer open at once, to be refused below, instead of waiting
  // for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err{IoError::from_errno(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is kept first.
    const int err = errno;
    ::close(fd);
    return Err{IoError::from_errno(err)};
  }
  // From here the object owns the descriptor, and the early returns below close it.
  UserFile file(fd, static_cast<std::uint64_t>(st.st_size));
  // A kernel view (/proc, /sys, /dev) passes for a regular file but may read without end.
  if (!S_ISREG(st.st_mode) || fd_on_pseudo_file_system(fd)) return Err{refused("pas un fichier ordinaire")};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Err{IoError::from_errno(errno)};
  return file;
}

AppResult<UserFile> user_file_open(const std::filesystem::path& path) {
  auto file = user_file_open_io(path);
  if (!file.ok()) return Err{apperror_from_io(file.error())};
  return std::move(file).value();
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
    // An empty optional means over the limit, apart from a read error. Bytes that exactly fill the
    // limit are accepted.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::optional<std::vector<std::uint8_t>>();
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace zv

namespace zv {

std::string byte_limit_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKo = 1024;
  constexpr std::uint64_t kMo = 1024 * 1024;
  // Only exact multiples get a unit, so nothing is rounded: 1024 gives "1 Ko", 2047 gives "2047
  // octets".
  if (bytes >= kMo && bytes % kMo == 0) return std::to_string(bytes / kMo) + " Mo";
  if (bytes >= kKo && bytes % kKo == 0) return std::to_string(bytes / kKo) + " Ko";
  return std::to_string(bytes) + " octets";
}

zv::Result<std::string, IoError> user_file_read_small(const std::filesystem::path& path,
                                                      std::uint64_t limit) {
  ZV_TRY_ASSIGN(const UserFile file, user_file_open_io(path));
  const IoError too_large =
      IoError::with_message(IoErrorKind::FileTooLarge, "fichier de plus de " + byte_limit_text(limit));
  // Refuses before anything is reserved or read; the check in the loop catches growth since the
  // opening.
  if (file.size() > limit) return Err{too_large};
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(file.size()));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{IoError::from_errno(errno)};
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return Err{too_large};
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace zv
