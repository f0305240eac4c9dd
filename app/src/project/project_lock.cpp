#include "app/src/project/project_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "zorvane-base/src/file/file_write.h"

namespace zv {
namespace {

// Each retry means a holder released between our open and our lock; more than this many in a row
// means something keeps replacing the file.
constexpr int kMaxAttempts = 1000;

// F_OFD_SETLK, not F_SETLK: a classic lock belongs to the process, so a second lock from this process
// would succeed and closing any descriptor of the file would drop it.
bool try_lock(int fd, int& err) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file, however it grows
  fl.l_pid = 0;  // required for open file description locks
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  err = errno;
  return false;
}

// A link or anything but a file at ".lock" is refused, not replaced: it is not ours to remove.
AppError not_a_file() {
  return apperror_from_io(
      IoError::with_message(IoErrorKind::InvalidInput, "« .lock » n'est pas un fichier ordinaire"));
}

}  // namespace

ProjectLock::ProjectLock(ProjectLock&& other) noexcept : fd_(other.fd_), folder_(std::move(other.folder_)) {
  other.fd_ = -1;
}

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    folder_ = std::move(other.folder_);
    other.fd_ = -1;
  }
  return *this;
}

ProjectLock::~ProjectLock() {
  release();
}

void ProjectLock::release() {
  if (fd_ < 0) return;
  (void)::unlink((folder_ / ".lock").c_str());
  ::close(fd_);
  fd_ = -1;
}

AppResult<ProjectLock> project_lock_acquire(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / ".lock";
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Never through a link planted at the name (it would be truncated and written), never blocking on
    // a FIFO: a received or copied folder may hold either.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return Err{errno == ELOOP ? not_a_file() : apperror_from_errno(errno)};
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0) {
      const int e = errno;
      ::close(fd);
      return Err{apperror_from_errno(e)};
    }
    if (!S_ISREG(held.st_mode)) {
      ::close(fd);
      return Err{not_a_file()};
    }
    int err = 0;
    if (!try_lock(fd, err)) {
      ::close(fd);
      if (err == EAGAIN || err == EACCES) {
        return Err{apperror_add_param_path(app_error_new("project.alreadyOpen"), "path", folder)};
      }
      return Err{apperror_from_errno(err)};
    }
    if (::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(fd);  // we locked a file a releasing holder already removed
      continue;
    }
    ProjectLock lock(fd, folder);
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0) {
      const int e = errno;
      lock.fd_ = -1;
      ::close(fd);  // the file stays: it means nothing without the lock
      return Err{apperror_from_errno(e)};
    }
    auto written = write_all(fd, pid);
    if (!written.ok()) {
      lock.fd_ = -1;
      ::close(fd);
      return Err{std::move(written).error()};
    }
    return lock;
  }
  return Err{apperror_from_io(
      IoError::with_message(IoErrorKind::ResourceBusy, "le fichier de verrou change sans cesse"))};
}

}  // namespace zv
