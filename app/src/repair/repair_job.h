// The "repair.process" job: the validation of a request, the task built from it (and again from stored
// parameters on a retry), and the body that repairs one file into a run folder of its own through a
// listening pass and a processing pass, streaming both outputs to disk.
#pragma once

#include <optional>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/repair/repair_records.h"
#include "app/src/repair/repairs_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr const char* kRepairJobKind = "repair.process";

// "repair.invalid" for a sha256 that is not 64 lower-case hex digits or a value out of its range (stages
// that are off included), then "repair.nothingToDo" when no stage has work. No side effect.
AppResult<void> repair_validate(const RepairRequest& request);

// One repair at a time: "repair.busy" while one is queued, running or paused.
JobTaskGuard repair_guard();

// The task: kind "repair.process", the request as its parameters, pausable, guarded by repair_guard
// (so a retry waits its turn as the command does). The validation's errors; "json.error" {detail} when
// the parameters cannot be built.
AppResult<JobTask> repair_process_job_spec(const RepairsState& state, RepairRequest request);

// A retry: nothing when the parameters do not read as a request or fail the validation.
std::optional<JobTask> repair_job_from_params(const RepairsState& state, const JsonValue& params);
void repair_register_retry(JobRebuildTable& table, const RepairsState& state);

// The body, on the job's thread. Emits "repair:changed" once on every way out.
AppResult<void> repair_job_run(JobHandle& job, const RepairRequest& request, const RepairsState& state);

}  // namespace zv
