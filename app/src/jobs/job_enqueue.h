// How a request queues a job that it builds with checks of its own: the task once built, and, for a kind
// that runs one at a time, the look before the build. Any thread.
#pragma once

#include <cstdint>

#include "app/src/jobs/job_entry.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;

// The builder's error, or the enqueue's answer (the task's own guard's busy error among them).
AppResult<std::int64_t> enqueue_built(JobManager& jobs, AppResult<JobTask> task);

// The guard's busy error while a job it names is active, else success. A request looks before it builds
// its task, so that busy is the answer whatever the request holds; the task carries the same guard, which
// looks again with the insert (of two racing calls only one is queued) and holds a retry back alike.
AppResult<void> jobs_guard_clear(JobManager& jobs, const JobTaskGuard& guard);

}  // namespace zv
