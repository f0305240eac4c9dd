// Putting a finished file or folder (a converted file, a render's or a repair's run folder, an imported
// project, an exported slice) under a name nothing else has, never in place of what has it. The one way
// every job publishes a new output. Any thread.
#pragma once

#include <filesystem>
#include <functional>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Whether anything has the name `p`: a file, a folder, or a link, a dangling one included. A name that
// cannot be examined reads as free; the placement then reports why.
bool name_taken(const std::filesystem::path& p);

// Gives the file or folder `from` the name `to` when nothing has that name. Where the file system has
// no no-replace rename (NFS, SMB/CIFS and many FUSE mounts refuse the flag), a file takes the name by a
// hard link, which fails on a taken name just the same; where it has no hard links either, and for a
// folder, the name is first claimed by creating an empty file or folder there exclusively, and `from`
// is renamed over that claim. On failure `from` keeps its name and a claim made is gone; a taken name
// fails with EEXIST (IoErrorKind::AlreadyExists). The folder is not synced.
zv::Result<void, IoError> place_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Places `from` under the name `next()` chooses; when that name is taken by the time of the move
// (another writer was quicker), under the one it chooses next, `attempts` times at most. The name it
// took; "io.error" {detail} otherwise, `from` left for the caller to remove.
AppResult<std::filesystem::path> place_under_free_name(const std::filesystem::path& from,
                                                       const std::function<std::filesystem::path()>& next,
                                                       int attempts = 64);

}  // namespace zv
