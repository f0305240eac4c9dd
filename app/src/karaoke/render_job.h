// The "karaoke.render" job: its task from a checked request, its body and its retry.
#pragma once

#include <optional>
#include <string>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/karaoke/karaoke_records.h"
#include "app/src/karaoke/karaoke_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::karaoke {

// The request checked (karaoke_render_check), then a task that cannot be paused, with the request as its
// parameters.
AppResult<JobTask> karaoke_render_job_spec(const KaraokeState& state, RenderRequest request);

// Job thread. ffmpeg located ("convert.ffmpegMissing"), the content prepared ("karaoke.missing"), then
// the render; on success `out` becomes the state's last video. No change event.
AppResult<void> karaoke_render_job(const KaraokeState& state, const RenderRequest& request, JobHandle& job);

// The retry of "karaoke.render": the stored request read and checked again; nothing on any refusal or
// for another kind.
std::optional<JobTask> karaoke_render_rebuild_task(const KaraokeState& state, const std::string& kind,
                                                   const JsonValue& params);
void karaoke_render_register_retry(JobRebuildTable& table, const KaraokeState& state);

}  // namespace zv::karaoke
