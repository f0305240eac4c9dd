// The two ways a request queues a job that it builds with checks of its own: as soon as the task is
// built, or only while no job of the same kinds is active. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/src/jobs/job_entry.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;

// The builder's error, or the enqueue's answer.
AppResult<std::int64_t> enqueue_built(JobManager& jobs, AppResult<JobTask> task);

// One job of the guard's kinds at a time: `busy_code` while one is active, looked at before `build`
// runs (so that busy is the answer whatever the request holds) and again under the manager's lock with
// the insert (so that of two racing calls only one is queued).
AppResult<std::int64_t> enqueue_exclusive(JobManager& jobs, const JobGuard& guard, std::string_view busy_code,
                                          const std::function<AppResult<JobTask>()>& build);

}  // namespace zv
