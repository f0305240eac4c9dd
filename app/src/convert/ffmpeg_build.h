// What an ffmpeg executable says of itself: its `-version` text and the check of that text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// The environment of every ffmpeg child: this process's, with the executable's folder first in
// LD_LIBRARY_PATH so that an installed build finds its own libraries.
std::vector<std::string> ffmpeg_child_environment(const std::filesystem::path& exe);

// Runs `exe -hide_banner -version` and gives its standard output (ill-formed UTF-8 replaced);
// "convert.spawnFailed" {detail} when it can't be started or does not end in time.
AppResult<std::string> ffmpeg_version_probe(const std::filesystem::path& exe);

enum class LicenceCheck { Lgpl, Any };
// The version word of a build that has both encoders (and, with Lgpl, neither "--enable-gpl" nor
// "--enable-nonfree"); "convert.badBuild" {detail} or "convert.notLgpl" otherwise.
AppResult<std::string> ffmpeg_check_build(std::string_view version_text, LicenceCheck licence);

}  // namespace zv
