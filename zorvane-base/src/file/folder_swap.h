// Putting a folder built aside in the place of the one it replaces (an installed module version, the
// ffmpeg folder, a separation's stems): a folder cannot be renamed over a full one, so the old one steps
// aside for the moment of the move. Owned by the caller's thread; the caller keeps others out of both.
#pragma once

#include <filesystem>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Moves `staging` to `target`. Whatever is at `target` is first renamed to `aside` (what a killed swap
// left at `aside` is removed before), put back when the move fails, and removed once the move is done;
// the folder holding `target` is then synced. All three paths are in one folder of one file system.
// "io.error" {detail}: `staging` and the old `target` are then as they were (bar a failure to put the old
// one back, which leaves it at `aside` for the caller's sweep).
AppResult<void> folder_swap_in(const std::filesystem::path& staging, const std::filesystem::path& target,
                               const std::filesystem::path& aside);

}  // namespace zv
