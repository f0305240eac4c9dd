// The "loops.export" job: the checks of a request, its task (built again from the stored parameters on a
// retry), and the body that decodes the source once and writes one WAV file per slice into the chosen
// folder.
#pragma once

#include <optional>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/loops/export_pass.h"
#include "app/src/loops/loop_records.h"
#include "app/src/loops/loops_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr const char* kLoopsExportKind = "loops.export";
inline constexpr std::size_t kLoopsMaxSlices = 512;

// In order, the first failure answered: "loops.noSlices", "loops.tooMany" {max}, "loops.invalid" (a
// slice, the fade, a tempo or the tempo ratio of a loop), "settings.invalidDir" {path} for a `dest` that
// is not an absolute path of an existing folder. No side effect.
AppResult<void> loops_validate_export(const ExportRequest& request);

// One export at a time: "loops.busy" while one is queued, running or paused.
JobTaskGuard loops_export_guard();

// The task: kind "loops.export", the request as its parameters, pausable, guarded by
// loops_export_guard (so a retry waits its turn as the command does). The validation's errors.
AppResult<JobTask> loops_export_job_spec(const LoopsState& state, ExportRequest request);

// A retry: every check again (a `dest` removed since refuses it); nothing on any refusal.
std::optional<JobTask> loops_export_job_from_params(const LoopsState& state, const JsonValue& params);
void loops_register_export_retry(JobRebuildTable& table, const LoopsState& state);

// The body, on the job's thread: opens the source and runs loops_export_run over its blocks.
AppResult<void> loops_export_job_run(JobHandle& job, const ExportRequest& request, const LoopsState& state);

// The body over any source of blocks. Files already placed stay whatever the outcome; only a success
// replaces the last-export list and emits "loops:changed".
AppResult<void> loops_export_run(JobHandle& job, const ExportRequest& request, const LoopsState& state,
                                 const ExportBlocks& blocks);

}  // namespace zv
