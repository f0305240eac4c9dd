/*
 * Chains loading, task building and queueing, each step running only if the one before succeeded,
 * so a failed load or a refused target returns its error and leaves no job behind.
 */
#include "app/src/master/measure_start.h"

#include <utility>

#include "app/src/jobs/job_manager.h"
#include "app/src/master/loudness_job.h"
#include "app/src/project/project_service.h"

namespace zv {

AppResult<std::int64_t> master_measure_start(JobManager& jobs, ProjectService& projects,
                                             const MasterState& master, const std::filesystem::path& path,
                                             std::optional<double> target) {
  ZV_TRY_ASSIGN(Document doc, project_load_document(projects, path));
  ZV_TRY_ASSIGN(JobTask task, master_loudness_job_spec(master, path, std::move(doc), target));
  return jobs.enqueue(std::move(task));
}

}  // namespace zv
