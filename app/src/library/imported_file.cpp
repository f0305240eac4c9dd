#include "app/src/library/imported_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "zorvane-base/src/hash/sha256.h"

namespace zv {

AppResult<ImportedFile> imported_file_open(const std::filesystem::path& path) {
  ZV_TRY_ASSIGN(UserFile file, user_file_open(path));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return Err{apperror_from_errno(errno)};
  ImportedFile f;
  f.file = std::move(file);
  f.device = static_cast<std::uint64_t>(st.st_dev);
  f.inode = static_cast<std::uint64_t>(st.st_ino);
  f.modified = st.st_mtim;
  return f;
}

AppResult<void> imported_file_unchanged(const ImportedFile& f, const std::filesystem::path& path) {
  const AppError changed = app_error_new("io.error", kChangedWhileReadText);
  struct stat now {};
  if (::fstat(f.file.fd(), &now) != 0) return Err{apperror_from_errno(errno)};
  if (static_cast<std::uint64_t>(now.st_size) != f.file.size() || now.st_mtim.tv_sec != f.modified.tv_sec ||
      now.st_mtim.tv_nsec != f.modified.tv_nsec)
    return Err{changed};
  // The decoder opens the path anew: it must still name the file that was hashed.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || static_cast<std::uint64_t>(named.st_dev) != f.device ||
      static_cast<std::uint64_t>(named.st_ino) != f.inode)
    return Err{changed};
  return Ok{};
}

}  // namespace zv
