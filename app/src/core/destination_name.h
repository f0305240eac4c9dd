// A file destination the user named (a save dialog's answer) whose name its folder cannot hold. Checked
// before a command's own checks of the destination, which would blame the folder or the extension of a
// name that is only too long.
#pragma once

#include <filesystem>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// "export.nameTooLong" {path, length: the name's bytes, max: its folder's limit} when `dest`'s last
// component is longer than its folder takes (name_too_long).
AppResult<void> destination_name_fits(const std::filesystem::path& dest);

}  // namespace zv
