// The data root belongs to one running program: an exclusive open-file-description lock on
// "zorvane.lock" in it, taken before the database opens and held until the process ends (the kernel
// drops it with the process, a killed one included). The single-instance guard hands a second launch over
// through the runtime folder; a program started with another runtime folder (another session, another
// XDG_RUNTIME_DIR) over the same data root would otherwise share the database, mark the first one's
// jobs interrupted and lose writes to "database is locked". Main thread, at start-up.
#pragma once

#include <filesystem>
#include <string>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

class DataRootLock {
 public:
  DataRootLock() = default;
  explicit DataRootLock(int fd) : fd_(fd) {}
  DataRootLock(DataRootLock&& o) noexcept;
  DataRootLock& operator=(DataRootLock&& o) noexcept;
  DataRootLock(const DataRootLock&) = delete;
  DataRootLock& operator=(const DataRootLock&) = delete;
  ~DataRootLock();  // closing the descriptor releases the lock

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

inline constexpr const char* kDataRootLockName = "zorvane.lock";

// Creates the data root when missing and takes its lock. Held by another program: "app.dataRootInUse"
// {path}. A file system without such locks (or a lock file that cannot be made) is not a reason to refuse
// the start: a line on standard error says so and no lock is held.
AppResult<DataRootLock> data_root_lock(const std::filesystem::path& data_root);

// The user's words for "app.dataRootInUse".
std::string data_root_in_use_message(const AppError& e);

}  // namespace zv
