#include "zorvane-base/src/file/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zv {

AppResult<AtomicFile> AtomicFile::create(const std::filesystem::path& target, std::string_view suffix,
                                         mode_t mode, const TemporaryNote& note) {
  // Refused before a temporary exists: nothing is written for a target that could never take it.
  ZV_TRY(replaceable_destination(target));
  ZV_TRY_ASSIGN(TemporaryFile temp, temporary_file_create(target, suffix, mode, note));
  return AtomicFile(target, std::move(temp));
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)), temp_(std::exchange(o.temp_, {})), fd_(std::exchange(o.fd_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    temp_ = std::exchange(o.temp_, {});
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void AtomicFile::keep_target_mode() {
  struct stat old {};
  if (fd_ >= 0 && ::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    (void)::fchmod(fd_, old.st_mode & 07777);
}

AppResult<void> AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Err{apperror_from_errno(EBADF)};
  return write_all(fd_, bytes);
}

AppResult<void> AtomicFile::write(std::string_view bytes) {
  return write(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

AppResult<void> AtomicFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Err{apperror_from_errno(EBADF)};
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + at, bytes.size() - at, static_cast<off_t>(offset + at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{apperror_from_errno(errno)};
    }
    at += static_cast<std::size_t>(n);
  }
  return Ok{};
}

AppResult<void> AtomicFile::commit() {
  if (fd_ < 0) return Err{apperror_from_errno(EBADF)};
  AppResult<void> done = Ok{};
  if (::fsync(fd_) != 0) done = Err{apperror_from_errno(errno)};
  if (::close(std::exchange(fd_, -1)) != 0 && done.ok()) done = Err{apperror_from_errno(errno)};
  if (done.ok()) done = rename_over_file(temp_, target_);
  if (done.ok()) temp_.clear();
  discard();  // a temporary that could not take the target's place
  return done;
}

}  // namespace zv
