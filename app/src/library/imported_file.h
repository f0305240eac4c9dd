// The file an import reads, held open from its hash to the end of its decoding, so that the row, the
// peaks and the cover describe one content: the bytes hashed are the bytes decoded, and a file that
// another program writes, cuts or replaces meanwhile is refused as changed. Any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/user_file.h"

namespace zv {

struct ImportedFile {
  UserFile file;  // its size() is the length hashed and decoded
  std::uint64_t device = 0, inode = 0;
  timespec modified{};  // last write when opened
  // Last change of the file's data or status when opened. Tools that keep file times (touch -r, rsync -t,
  // cp -p) put the time of last write back after rewriting a file in place; this one they cannot.
  timespec status_changed{};
};

// Opens the file as user_file_open does and notes what it is then. "io.error" {detail}.
AppResult<ImportedFile> imported_file_open(const std::filesystem::path& path);

// Whether it is still the content opened: the open file has its size, time of last write and change time
// of then, and the path still names it. Otherwise "io.error" {detail "le fichier a changé pendant sa
// lecture"}.
AppResult<void> imported_file_unchanged(const ImportedFile& f, const std::filesystem::path& path);

}  // namespace zv
