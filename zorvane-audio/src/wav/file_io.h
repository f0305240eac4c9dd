// The system calls behind every file the engine writes (virtual device sinks, take files, renders): whole
// writes that survive signals and short writes, and the durable commit of a finished temporary file.
// No allocation: the virtual output device appends from its device thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>

#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/result/result.h"

namespace zv::audio::wav {

// Writes [data, data + n) at the file position (write_all) or at `at` (pwrite_all), retrying after
// signals and short writes. Answers how many bytes reached the file; when that is short of n, `error`
// holds the errno (ENOSPC for a write that made no progress).
std::size_t write_all(int fd, const void* data, std::size_t n, int& error) noexcept;
std::size_t pwrite_all(int fd, const void* data, std::size_t n, off_t at, int& error) noexcept;

// Creates a file that did not exist (O_EXCL: never an existing one), trying the names `name(0)`,
// `name(1)`, ... up to `attempts` of them while each is taken. Answers the descriptor, or -1 with errno
// set (EEXIST when every name was taken); `tried` holds the name tried last. Not on a device thread.
int open_exclusive(const std::function<std::filesystem::path(int attempt)>& name, int attempts, mode_t mode,
                   std::filesystem::path& tried);

// Makes a rename or a creation inside `folder` durable. A folder that cannot be opened or synced is
// ignored: the file's own contents are already on disk, only the name could be lost in a crash.
void folder_sync(const std::filesystem::path& folder) noexcept;

// Syncs and closes `fd` (always closed), renames `from` over `to` (never over anything but a regular file
// or a link: zv::rename_over_file) and syncs the folder of `to`. On failure `from` is still there for the
// caller to remove.
zv::Result<void, IoError> file_commit(int fd, const std::filesystem::path& from,
                                      const std::filesystem::path& to);

}  // namespace zv::audio::wav
