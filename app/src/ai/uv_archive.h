// Taking uv out of its release archive (a zip through base's zip reader, a gzip-compressed tar through
// libarchive): the regular file "uv" at the archive's top, or in its single top folder, read whole into
// memory.
#pragma once

#include <filesystem>
#include <string>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// "io.error" {"detail"} when the file cannot be opened or read; "project.invalidArchive" {"detail"} when
// it is no zip or tar.gz, or holds no such member.
AppResult<std::string> uv_archive_member(const std::filesystem::path& archive);

// Writes the member as <runtime>/uv/uv (atomically, then mode 0755), making the folder.
AppResult<void> uv_extract(const std::filesystem::path& archive, const std::filesystem::path& runtime_dir);

}  // namespace zv
