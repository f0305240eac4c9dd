// The AI runtime's check, removal and installation as requests, each kept apart from the others and
// from AI jobs by the runtime guard and the AI busy rule; and that admission for the other AI work
// (separations, models, karaoke). Command threads.
#pragma once

#include <cstdint>

#include "app/src/ai/runtime_records.h"
#include "app/src/ai/runtime_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;

// The runtime guard while no AI job is active: "ai.busy" otherwise. Held by the caller until its work is
// admitted, so that a check or removal cannot start in between.
AppResult<AiRuntimeLease> ai_admit_work(JobManager& jobs, const AiRuntimeState& ai);

// The check runs for as long as the worker takes (up to its time-out): the guard, taken before the jobs
// are looked at, refuses a second check, a removal and new AI work meanwhile.
AppResult<RuntimeView> ai_runtime_check(JobManager& jobs, const AiRuntimeState& ai);
// Deletes the runtime folder under the same guard and answers the status after it.
AppResult<RuntimeView> ai_runtime_remove(JobManager& jobs, const AiRuntimeState& ai);
// Queues the installation: the task's guard looks at the AI jobs and inserts under one hold of the job
// manager's lock, the runtime guard held meanwhile. What this build cannot install is refused at once,
// "ai.busy" first when other AI work runs.
AppResult<std::int64_t> ai_runtime_install(JobManager& jobs, const AiRuntimeState& ai, Variant variant);

}  // namespace zv
