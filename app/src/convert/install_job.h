// The "convert.ffmpeg.install" job: the archive downloaded and verified (source 1, then source 2), the
// program, its libraries and its licence extracted flat into the staging folder, the build proved by
// running it, its record written, and the staging folder swapped in for the ffmpeg folder so that a
// failed swap puts the previous installation back.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/src/convert/convert_state.h"
#include "app/src/jobs/job_entry.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobHandle;

// The pausable task with params {}, carrying the conversion guard.
JobTask convert_ffmpeg_install_job_spec(const ConvertState& state);

// Job thread. Emits "convert:changed" whatever the outcome.
AppResult<void> ffmpeg_install_job(const ConvertState& state, JobHandle& job);

// Puts `staging` in the place of `ffmpeg_dir`: the old folder is renamed aside ("ffmpeg.previous"),
// the staging folder renamed in, then the old one deleted; when the second rename fails the old folder
// is renamed back, so a failed swap keeps the installation there was.
AppResult<void> ffmpeg_swap_in(const std::filesystem::path& staging, const std::filesystem::path& ffmpeg_dir);

// Where an archive member goes in the staging folder: "LICENSE.txt", "ffmpeg", or the file name of a
// shared library under "lib/" (its name ends in ".so" or holds ".so."); empty for every other member.
// The archive's top folder, whatever its name, is dropped first; a member without one is skipped.
std::string_view ffmpeg_member_target(std::string_view member);

}  // namespace zv
