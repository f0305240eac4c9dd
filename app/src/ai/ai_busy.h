// The AI busy rule: what keeps AI work apart. The AI is busy while a job of kind "ai.separate",
// "karaoke.analyze", "ai.model.install" or "ai.runtime.install" is queued, running or paused, and
// while the runtime check or removal holds the runtime guard.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "app/src/ai/runtime_state.h"
#include "app/src/jobs/job_entry.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr std::array<std::string_view, 4> kAiBusyJobKinds = {"ai.separate", "karaoke.analyze",
                                                                    "ai.model.install", "ai.runtime.install"};

// "ai.busy" (no parameters) when one of the jobs is of a busy kind and unfinished.
AppResult<void> ai_jobs_running(const std::vector<JobView>& jobs);
// The same, and "ai.busy" while the runtime guard is held.
AppResult<void> ai_jobs_active(const std::vector<JobView>& jobs, const AiRuntimeState& state);

}  // namespace zv
