#include "app/src/jobs/job_enqueue.h"

#include <utility>

#include "app/src/jobs/job_manager.h"

namespace zv {

AppResult<std::int64_t> enqueue_built(JobManager& jobs, AppResult<JobTask> task) {
  if (!task.ok()) return Err{std::move(task).error()};
  return jobs.enqueue(std::move(task).value());
}

AppResult<std::int64_t> enqueue_exclusive(JobManager& jobs, const JobGuard& guard, std::string_view busy_code,
                                          const std::function<AppResult<JobTask>()>& build) {
  if (jobs.find_active(guard)) return Err{app_error_new(busy_code)};
  ZV_TRY_ASSIGN(JobTask task, build());
  ZV_TRY_ASSIGN(const GuardedEnqueue queued, jobs.enqueue_unless_active(std::move(task), guard));
  if (!queued.queued) return Err{app_error_new(busy_code)};
  return *queued.queued;
}

}  // namespace zv
