/*
 * Tells a real folder from a link or other file with lstat, and creates one only when nothing has
 * the name, testing it again afterwards.
 */
#include "zorvane-base/src/file/own_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace zv {

AppResult<bool> own_folder_present(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // A missing parent gives ENOENT too, so it also reads as absent.
    if (errno == ENOENT) return false;
    return Err{apperror_from_errno(errno)};
  }
  if (S_ISDIR(st.st_mode)) return true;
  return Err{apperror_from_io(IoError::with_message(
      IoErrorKind::InvalidInput, "« " + folder.filename().string() + " » n'est pas un dossier ordinaire"))};
}

AppResult<void> own_folder_create(const std::filesystem::path& folder) {
  ZV_TRY_ASSIGN(const bool present, own_folder_present(folder));
  if (present) return Ok{};
  std::error_code ec;
  // No error comes back for a link to a folder that appeared since the first test, hence the
  // second.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err{apperror_from_io(ec)};
  // Whoever created the name meanwhile, it must still be a folder of its own.
  ZV_TRY(own_folder_present(folder));
  return Ok{};
}

}  // namespace zv
