/*
 * Refuses with the same error for two causes: the held runtime guard, tested first, and then the
 * first unfinished job in the list whose kind is a busy one.
 */
#include "app/src/ai/ai_busy.h"

#include <algorithm>

namespace zv {

AppResult<void> ai_jobs_running(const std::vector<JobView>& jobs) {
  for (const JobView& v : jobs) {
    if (!job_state_unfinished(v.state)) continue;
    if (std::find(kAiBusyJobKinds.begin(), kAiBusyJobKinds.end(), v.kind) != kAiBusyJobKinds.end())
      return zv::Err{app_error_new("ai.busy")};
  }
  return Ok{};
}

AppResult<void> ai_jobs_active(const std::vector<JobView>& jobs, const AiRuntimeState& state) {
  if (state.guard->held()) return zv::Err{app_error_new("ai.busy")};
  return ai_jobs_running(jobs);
}

}  // namespace zv
