/*
 * Checks that no other repair is active, looks up the library file, then moves its path, hash and
 * name with the settings into a request whose task is enqueued. A failure in the first two steps
 * returns before any task is built.
 */
#include "app/src/repair/repair_start.h"

#include <utility>

#include "app/src/jobs/job_enqueue.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/repair/repair_job.h"

namespace zv {

AppResult<std::int64_t> repair_start(JobManager& jobs, const LibraryService& library,
                                     const RepairsState& repairs, std::int64_t file_id,
                                     RepairSettings settings) {
  ZV_TRY(jobs_guard_clear(jobs, repair_guard()));
  ZV_TRY_ASSIGN(FileSummary file, library_file_summary(library, file_id));
  return enqueue_built(
      jobs, repair_process_job_spec(repairs, RepairRequest{std::move(file.path), std::move(file.sha256),
                                                           std::move(file.name), std::move(settings)}));
}

}  // namespace zv
