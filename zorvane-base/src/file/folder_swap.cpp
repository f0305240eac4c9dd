/*
 * Replaces a folder by two renames with a way back, so the old content is deleted only once the
 * new one has its name.
 */
#include "zorvane-base/src/file/folder_swap.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "zorvane-base/src/file/file_write.h"

namespace zv {

AppResult<void> folder_swap_in(const std::filesystem::path& staging, const std::filesystem::path& target,
                               const std::filesystem::path& aside) {
  std::error_code ec;
  std::filesystem::remove_all(aside, ec);
  bool had_old = true;
  if (std::rename(target.c_str(), aside.c_str()) != 0) {
    if (errno != ENOENT) return Err{apperror_from_errno(errno)};
    had_old = false;
  }
  if (std::rename(staging.c_str(), target.c_str()) != 0) {
    // The rename back may overwrite errno, so the cause of the failed move is kept first.
    const int err = errno;
    if (had_old) (void)std::rename(aside.c_str(), target.c_str());
    return Err{apperror_from_errno(err)};
  }
  if (had_old) std::filesystem::remove_all(aside, ec);
  folder_sync(target.parent_path());
  return Ok{};
}

}  // namespace zv
