/*
 * Fills a temporary file through its descriptor, then renames it over the target. Both create
 * forms end in the one taking a folder, which gives the object its own folder handle. A descriptor
 * of -1 makes writes and commit fail with EBADF, and a non-empty temp_ marks a file still to be
 * removed. Assignment, destruction and commit clean up through discard, which reads these two
 * fields.
 */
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
  auto folder = OpenFolder::open(target.parent_path());
  if (!folder.ok()) return Err{apperror_from_io(folder.error())};
  return create(folder.value(), target.filename(), suffix, mode, note);
}

AppResult<AtomicFile> AtomicFile::create(const OpenFolder& folder, const std::filesystem::path& name,
                                         std::string_view suffix, mode_t mode, const TemporaryNote& note) {
  struct stat st {};
  // A name that can't be examined, such as one that doesn't exist yet, passes here.
  if (const int err = folder.stat_of(name, st); err == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return Err{apperror_from_io(IoError::with_message(
        IoErrorKind::InvalidInput, "« " + name.filename().string() + " » n'est pas un fichier ordinaire"))};
  auto own = folder.duplicate();
  if (!own.ok()) return Err{apperror_from_io(own.error())};
  ZV_TRY_ASSIGN(TemporaryFile temp, own.value().create_temporary(name, suffix, mode, note));
  return AtomicFile(std::move(own).value(), name.filename(), std::move(temp));
}

// The source is left with an empty path and -1, so its destructor neither closes the descriptor
// nor removes the file.
AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : folder_(std::move(o.folder_)),
      target_(std::move(o.target_)),
      temp_(std::exchange(o.temp_, {})),
      fd_(std::exchange(o.fd_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    // Must come before folder_ is replaced: the old temporary is removed through the old folder.
    discard();
    folder_ = std::move(o.folder_);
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
  if (!temp_.empty()) folder_.remove(temp_.filename());
  temp_.clear();
}

void AtomicFile::keep_target_mode() {
  struct stat old {};
  // With a link at the target the mode from creation stays. The mask drops the file type: 0100640
  // gives 0640.
  if (fd_ >= 0 && folder_.stat_of(target_, old) == 0 && S_ISREG(old.st_mode))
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
    // After a short write both the source and the offset move on: 20 of 44 bytes written at 0
    // leaves 24 for offset 20.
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
  // Synced before the rename, so the target's name never leads to contents not yet on disk.
  if (::fsync(fd_) != 0) done = Err{apperror_from_errno(errno)};
  // fd_ is cleared even when close fails, so discard can't close a reused number. An earlier fsync
  // error is kept.
  if (::close(std::exchange(fd_, -1)) != 0 && done.ok()) done = Err{apperror_from_errno(errno)};
  if (done.ok()) {
    if (auto renamed = folder_.rename_over(temp_.filename(), target_); !renamed.ok())
      done = Err{apperror_from_io(renamed.error())};
  }
  // The temporary's name is gone after the rename, so discard must not remove it.
  if (done.ok()) temp_.clear();
  discard();  // a temporary that could not take the target's place
  return done;
}

AppResult<void> file_write_atomic_in(const OpenFolder& folder, const std::filesystem::path& name,
                                     std::string_view bytes, std::string_view suffix) {
  ZV_TRY_ASSIGN(AtomicFile file, AtomicFile::create(folder, name, suffix));
  // An early return below destroys the object, which removes the temporary.
  file.keep_target_mode();
  ZV_TRY(file.write(bytes));
  return file.commit();
}

}  // namespace zv
