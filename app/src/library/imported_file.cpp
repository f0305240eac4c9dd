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
  f.status_changed = st.st_ctim;
  return f;
}

AppResult<void> imported_file_unchanged(const ImportedFile& f, const std::filesystem::path& path) {
  const AppError changed = app_error_new("io.error", kChangedWhileReadText);
  struct stat now {};
  if (::fstat(f.file.fd(), &now) != 0) return Err{apperror_from_errno(errno)};
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  // A change of status alone (a chmod, a link made) also counts: it cannot be told from a write whose
  // time was put back.
  if (static_cast<std::uint64_t>(now.st_size) != f.file.size() || !same(now.st_mtim, f.modified) ||
      !same(now.st_ctim, f.status_changed))
    return Err{changed};
  // The decoder opens the path anew: it must still name the file that was hashed.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || static_cast<std::uint64_t>(named.st_dev) != f.device ||
      static_cast<std::uint64_t>(named.st_ino) != f.inode)
    return Err{changed};
  return Ok{};
}

}  // namespace zv
