#include "app/src/main/data_root_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "zorvane-base/src/log/logger.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {

constexpr Logger kLog("main");

namespace fs = std::filesystem;

DataRootLock::DataRootLock(DataRootLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

DataRootLock& DataRootLock::operator=(DataRootLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

DataRootLock::~DataRootLock() {
  if (fd_ >= 0) ::close(fd_);
}

AppResult<DataRootLock> data_root_lock(const fs::path& data_root) {
  auto unlocked = [&](const char* what, int err) {
    kLog.warn("data root %s not locked (%s: %s)", data_root.c_str(), what, std::strerror(err));
    return DataRootLock();
  };
  std::error_code ec;
  fs::create_directories(data_root, ec);
  const fs::path file = data_root / kDataRootLockName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return unlocked("opening the lock file", errno);
  DataRootLock lock(fd);
  // An OFD lock belongs to this open file description, not to the process: no other descriptor of ours
  // (SQLite's on zorvane.db, say) can drop it by closing, and it never conflicts with SQLite's own locks,
  // which are on another file.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    const int err = errno;
    if (err == EAGAIN || err == EACCES)
      return Err{apperror_add_param_path(app_error_new("app.dataRootInUse"), "path", data_root)};
    return unlocked("locking", err);
  }
  return lock;
}

std::string data_root_in_use_message(const AppError& e) {
  auto p = e.params.find("path");
  const std::string path = p != e.params.end() ? p->second : std::string();
  return "un autre ZORVANE utilise déjà le dossier de données « " + path +
         " » ; fermez-le avant d'en ouvrir un second sur ce dossier";
}

}  // namespace zv
