/*
 * Passes a task's build error through before the manager is touched, and turns an active job found
 * by the guard into its busy error.
 */
#include "app/src/jobs/job_enqueue.h"

#include <utility>

#include "app/src/jobs/job_manager.h"

namespace zv {

AppResult<std::int64_t> enqueue_built(JobManager& jobs, AppResult<JobTask> task) {
  if (!task.ok()) return Err{std::move(task).error()};
  return jobs.enqueue(std::move(task).value());
}

AppResult<void> jobs_guard_clear(JobManager& jobs, const JobTaskGuard& guard) {
  if (jobs.find_active(guard.guard)) return Err{guard.busy};
  return Ok{};
}

}  // namespace zv
