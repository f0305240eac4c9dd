/*
 * Starts the loop tool's jobs: each function resolves the library file or stem to its audio,
 * builds a task from it and answers with the result of queuing it. A failed lookup returns early,
 * before any task is built.
 */
#include "app/src/loops/loops_start.h"

#include <utility>

#include "app/src/jobs/job_enqueue.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/loops/analyze_job.h"
#include "app/src/loops/export_job.h"

namespace zv {

AppResult<std::int64_t> loops_analyze_start(JobManager& jobs, const LibraryService& library,
                                            const LoopsState& loops, std::int64_t file_id,
                                            const std::optional<std::string>& stem) {
  ZV_TRY_ASSIGN(const SourcePath source, library_source_path(library, file_id, stem));
  return jobs.enqueue(loops_analyze_job_spec(loops, file_id, source));
}

AppResult<std::int64_t> loops_export_start(JobManager& jobs, const LibraryService& library,
                                           const LoopsState& loops, std::int64_t file_id,
                                           const std::optional<std::string>& stem,
                                           LoopExportOptions options) {
  // Asked first, so a busy export answers before the lookup can fail with an error of its own.
  ZV_TRY(jobs_guard_clear(jobs, loops_export_guard()));
  ZV_TRY_ASSIGN(SourcePath source, library_source_path(library, file_id, stem));
  // The spec can itself be a refusal, with the validation's error, which is why it goes through
  // enqueue_built.
  return enqueue_built(
      jobs, loops_export_job_spec(loops, ExportRequest{std::move(source.path), std::move(options)}));
}

}  // namespace zv
