// Copying the rest of one open file into another, inside the kernel where the file system allows it: no
// buffer of the program's own carries the bytes, and a file system that shares extents may share them.
#pragma once

#include <cstdint>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

enum class CopySync { None, ToDisk };

// Copies from `in`'s offset to its end, to `out` at `out`'s offset; both offsets advance. Answers the bytes
// copied. Where the kernel cannot copy between the two, the bytes go through an 8 KiB buffer instead.
// With CopySync::ToDisk the copy is on disk when this returns (fsync): each part copied is sent to the
// disk while the next one is copied, instead of all of it once the copy is done. "io.error" {detail} on
// the first failure; what was written stays.
AppResult<std::uint64_t> fd_copy_to_end(int in, int out, CopySync sync = CopySync::None);

}  // namespace zv
