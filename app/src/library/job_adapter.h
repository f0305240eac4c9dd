// The library's jobs as the job manager runs them: the task adapted to the manager's handle, and the
// retry builders of the library's kinds.
#pragma once

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/job_context.h"
#include "app/src/library/library_service.h"

namespace zv {

JobTask library_job_task(LibraryJobTask task);
// Queues a library task on the manager and answers the new job's id (the insert's error otherwise).
AppResult<std::int64_t> library_job_enqueue(JobManager& jobs, LibraryJobTask task);
// Registers "library.import", "library.analyze", "library.chords", "library.music", "library.notes".
void library_register_retry(JobRebuildTable& table, const LibraryService& lib);

}  // namespace zv
