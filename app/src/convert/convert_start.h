// The conversion page's requests that one batch or ffmpeg installation at a time keeps apart: a batch,
// the installation and the removal of the installed ffmpeg, each refused ("convert.busy") while a
// conversion job is unfinished, paused included. Command threads.
#pragma once

#include <cstdint>
#include <string>

#include "app/src/convert/convert_request.h"
#include "app/src/convert/convert_state.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

class JobManager;

// The exports folder of the settings (`exports_dir`) is made when it is, by the same text, the
// destination (any other must exist); then the request's checks. The task carries the guard: a batch or
// an installation queued since the look still wins.
AppResult<std::int64_t> convert_start(JobManager& jobs, const ConvertState& convert,
                                      const std::string& exports_dir, ConvertRequest request);
// What this build cannot download is refused at once, not as a job that fails.
AppResult<std::int64_t> ffmpeg_install_start(JobManager& jobs, const ConvertState& convert);
// Removes the installed ffmpeg and answers the page's view after it; a removal under a running batch
// would pull the program out from under it.
AppResult<JsonValue> ffmpeg_remove_when_idle(JobManager& jobs, const ConvertState& convert);

}  // namespace zv
