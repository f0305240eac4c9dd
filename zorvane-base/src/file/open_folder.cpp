// A folder held by its descriptor while a writer works in it.
#include "zorvane-base/src/file/open_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace zv {
namespace fs = std::filesystem;

zv::Result<OpenFolder, IoError> OpenFolder::adopt(int fd, fs::path path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Err{IoError::from_errno(err)};
  }
  if (!S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Err{IoError::from_errno(ENOTDIR)};
  }
  return OpenFolder(fd, std::move(path), st.st_dev, st.st_ino);
}

zv::Result<OpenFolder, IoError> OpenFolder::open(const fs::path& path) {
  // O_PATH: a folder the program may write in but not list (mode 0300) is still a folder to write in.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err{IoError::from_errno(errno)};
  return adopt(fd, path);
}

OpenFolder::OpenFolder(OpenFolder&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    dev_ = o.dev_;
    ino_ = o.ino_;
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

zv::Result<OpenFolder, IoError> OpenFolder::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Err{IoError::from_errno(errno)};
  return OpenFolder(fd, path_, dev_, ino_);
}

zv::Result<OpenFolder, IoError> OpenFolder::make_child(const fs::path& name, mode_t mode) const {
  if (::mkdirat(fd_, name.c_str(), mode) != 0) return Err{IoError::from_errno(errno)};
  return open_child(name);
}

zv::Result<OpenFolder, IoError> OpenFolder::open_child(const fs::path& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{IoError::from_errno(errno)};
  return adopt(fd, path_ / name);
}

fs::path OpenFolder::reach(const fs::path& name) const {
  return fs::path("/proc/self/fd") / std::to_string(fd_) / name;
}

zv::Result<void, IoError> OpenFolder::check_in_place() const {
  struct stat st {};
  if (::stat(path_.empty() ? "." : path_.c_str(), &st) != 0) return Err{IoError::from_errno(errno)};
  // Renamed away, or its name now leads elsewhere (a link, another folder): as gone as a removed folder.
  if (st.st_dev != dev_ || st.st_ino != ino_) return Err{IoError::from_errno(ENOENT)};
  return Ok{};
}

zv::Result<int, IoError> OpenFolder::create_file(const fs::path& name, mode_t mode) const {
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Err{IoError::from_errno(errno)};
  return fd;
}

AppResult<TemporaryFile> OpenFolder::create_temporary(const fs::path& target_name, std::string_view suffix,
                                                      mode_t mode, const TemporaryNote& note) const {
  // A name taken by a concurrent writer (or left by a killed one, or planted) is skipped, never reused.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path name = unique_temporary_path(target_name.filename(), suffix).filename();
    if (note) note(path_of(name));
    auto made = create_file(name, mode);
    if (made.ok()) return TemporaryFile{made.value(), path_of(name)};
    if (made.error().os_code != EEXIST) return Err{apperror_from_io(made.error())};
  }
  return Err{apperror_from_errno(EEXIST)};
}

int OpenFolder::stat_of(const fs::path& name, struct stat& st) const {
  return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void OpenFolder::remove(const fs::path& name) const noexcept {
  (void)::unlinkat(fd_, name.c_str(), 0);
}

void OpenFolder::remove_tree(const fs::path& name) const noexcept {
  struct stat st {};
  if (stat_of(name, st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    remove(name);
    return;
  }
  // Through the descriptor, so that it is this folder's entry that goes wherever the folder is now.
  std::error_code ignored;
  fs::remove_all(reach(name), ignored);
}

zv::Result<void, IoError> OpenFolder::rename_over(const fs::path& from, const fs::path& to) const {
  const fs::path name = to.filename();
  if (to.has_parent_path() || name.empty() || name == "." || name == "..")
    return Err{
        IoError::with_message(IoErrorKind::InvalidInput, "« " + to.string() + " » ne nomme pas un fichier")};
  struct stat st {};
  if (const int err = stat_of(to, st); err == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return Err{IoError::with_message(IoErrorKind::InvalidInput,
                                       "« " + to.string() + " » n'est pas un fichier ordinaire")};
  } else if (err != ENOENT) {
    return Err{IoError::from_errno(err)};
  }
  ZV_TRY(check_in_place());
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return Err{IoError::from_errno(errno)};
  sync();
  return Ok{};
}

void OpenFolder::sync() const noexcept {
  // The O_PATH descriptor cannot be synced itself; the folder opened again through it can.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace zv
