// The preparation job ("karaoke.analyze"): installs what is missing (the AI runtime, the separation
// model, the transcription model), separates the song, mixes the instrumental and the vocals,
// transcribes the sung words and writes analysis.json, all inside this one job on its thread. A stored
// job is rebuilt from its parameters for a retry.
#pragma once

#include <optional>

#include "app/src/jobs/job_entry.h"
#include "app/src/karaoke/karaoke_records.h"
#include "app/src/karaoke/karaoke_state.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {
class JobHandle;
class JobRebuildTable;
}  // namespace zv

namespace zv::karaoke {

inline constexpr const char* kKaraokeAnalyzeKind = "karaoke.analyze";

// "ai.unknownModel" {model} unless `whisper` names a transcription model. The task is pausable and
// carries the AI guard, so it is refused while other AI work is queued, running or paused.
AppResult<JobTask> karaoke_analyze_job_spec(const KaraokeState& state, const AnalyzeRequest& request);

// Why the job could not get what it would download, in this build ("modules.noDigest": no published
// digest for the AI runtime, the separation model or a transcription file it lacks), or nothing. The
// command refuses with it before any job, as the runtime's and the models' own installs do.
std::optional<AppError> karaoke_prepare_unavailable(const KaraokeState& state, const AnalyzeRequest& request);

// The body; notifies "karaoke:changed" last on every way out.
AppResult<void> karaoke_prepare(const KaraokeState& state, const AnalyzeRequest& request, JobHandle& job);

// The retry of "karaoke.analyze": nothing when the parameters do not read or the job cannot be built.
std::optional<JobTask> karaoke_analyze_rebuild_task(const KaraokeState& state, const JsonValue& params);
void karaoke_register_analyze_retry(JobRebuildTable& table, KaraokeState state);

}  // namespace zv::karaoke
