/*
 * Four entry points that start AI runtime work when nothing else conflicts with it. Each takes the
 * runtime lease first, answers "ai.busy" when another caller holds it, and then looks at the jobs.
 * The check and the removal keep the lease in a local until they return, while ai_admit_work hands
 * it on to its caller.
 */
#include "app/src/ai/runtime_admission.h"

#include <utility>

#include "app/src/ai/ai_busy.h"
#include "app/src/ai/health_check.h"
#include "app/src/ai/install_job.h"
#include "app/src/jobs/job_enqueue.h"
#include "app/src/jobs/job_manager.h"

namespace zv {

AppResult<AiRuntimeLease> ai_admit_work(JobManager& jobs, const AiRuntimeState& ai) {
  auto lease = ai_runtime_try_lock(ai);
  if (!lease) return Err{app_error_new("ai.busy")};
  ZV_TRY(jobs_guard_clear(jobs, ai_job_guard()));
  // The lease is move-only, so it is moved out of the optional; the emptied local then has no
  // guard to release.
  return std::move(*lease);
}

AppResult<RuntimeView> ai_runtime_check(JobManager& jobs, const AiRuntimeState& ai) {
  auto lease = ai_runtime_try_lock(ai);
  if (!lease) return Err{app_error_new("ai.busy")};
  ZV_TRY(ai_jobs_running(jobs.list_snapshot()));
  return ai_runtime_check_body(ai);
}

AppResult<RuntimeView> ai_runtime_remove(JobManager& jobs, const AiRuntimeState& ai) {
  auto lease = ai_runtime_try_lock(ai);
  if (!lease) return Err{app_error_new("ai.busy")};
  ZV_TRY(ai_jobs_running(jobs.list_snapshot()));
  ZV_TRY(ai_runtime_remove_body(ai));
  return ai_runtime_status_read(ai);
}

AppResult<std::int64_t> ai_runtime_install(JobManager& jobs, const AiRuntimeState& ai, Variant variant) {
  auto lease = ai_runtime_try_lock(ai);
  if (!lease) return Err{app_error_new("ai.busy")};
  if (auto why = ai_runtime_install_unavailable()) {
    ZV_TRY(jobs_guard_clear(jobs, ai_job_guard()));
    return Err{std::move(*why)};
  }
  return jobs.enqueue(ai_runtime_install_job_spec(ai, variant));
}

}  // namespace zv
