// Writing files so that a reader never sees half of one: the whole-buffer write, the folder sync after a
// rename, and the atomic replacement every document, report and cache file of the program goes through.
// (The audio engine, which cannot depend on the application, has its own in zorvane-audio/src/wav.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "app/src/core/app_error.h"

namespace zv {

// Writes every byte, retrying after signals and short writes. "io.error" on the first failure.
AppResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);
AppResult<void> write_all(int fd, std::string_view bytes);
// The same over a connected socket, without a SIGPIPE when the peer has gone.
AppResult<void> send_all(int fd, std::string_view bytes);

// Makes a rename or a creation inside `folder` durable. A folder that cannot be opened or synced is
// ignored: the file's own contents are already on disk, only the name could be lost in a crash.
void folder_sync(const std::filesystem::path& folder);

// Replaces `target` with `bytes` atomically: a temporary file in the target's folder, created
// exclusively under a name no other writer uses and ending in `suffix`, written, synced, renamed over
// the target, and the folder synced. A replaced file keeps its permission bits. On any failure the
// temporary file is removed and the target is left as it was. No folder is created.
AppResult<void> file_write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                  std::string_view suffix = ".tmp");
AppResult<void> file_write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  std::string_view suffix = ".tmp");

// A name for a temporary sibling of `target` that no other writer of this or another process picks at the
// same time: "<name>.<pid>-<counter>-<random><suffix>".
std::filesystem::path unique_temporary_path(const std::filesystem::path& target, std::string_view suffix);

}  // namespace zv
