/*
 * Starts the AI work a user asks for and computes the plan shown beforehand. Installing, removing
 * and separating each take the runtime lease before anything else and hold it until they return,
 * so the checks and the enqueue or deletion happen under it. Planning takes no lease, as it queues
 * nothing.
 */
#include "app/src/separation/separation_start.h"

#include <utility>

#include "app/src/ai/install_job.h"
#include "app/src/ai/runtime_admission.h"
#include "app/src/jobs/job_enqueue.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/separation/separate_job.h"

namespace zv {

AppResult<std::int64_t> ai_model_install_start(JobManager& jobs, const AiState& state,
                                               const std::string& id) {
  auto lease = ai_runtime_try_lock(state.runtime);
  if (!lease) return Err{app_error_new("ai.busy")};
  ZV_TRY_ASSIGN(JobTask task, ai_model_install_job_spec(state, id));
  if (auto why = ai_model_download_unavailable(state, *separation_model_info(id).value())) {
    ZV_TRY(jobs_guard_clear(jobs, ai_job_guard()));
    return Err{std::move(*why)};
  }
  return jobs.enqueue(std::move(task));
}

AppResult<std::vector<ModelView>> ai_model_remove_admitted(JobManager& jobs, const AiState& state,
                                                           const std::string& id) {
  // Not used by name, but its lifetime matters: it covers both the deletion and the rebuilding of
  // the list.
  ZV_TRY_ASSIGN(const AiRuntimeLease lease, ai_admit_work(jobs, state.runtime));
  ZV_TRY(ai_model_remove_body(state, id));
  return model_views_build(state);
}

AppResult<std::int64_t> ai_separate_start(JobManager& jobs, const AiState& state,
                                          const LibraryService& library, std::int64_t file_id,
                                          const std::string& model, Preset preset) {
  ZV_TRY_ASSIGN(const AiRuntimeLease lease, ai_admit_work(jobs, state.runtime));
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(library, file_id));
  // Filled by position, so the values must follow the declared order of SeparateRequest; several
  // are strings, and a swap would compile.
  const SeparateRequest request{file.path, file.sha256, file.name, file.duration_ms, model, preset};
  ZV_TRY_ASSIGN(JobTask task, ai_separate_job_spec(state, request, plan_machine_read));
  return jobs.enqueue(std::move(task));
}

AppResult<Plan> ai_separation_plan_for_file(const AiState& state, const LibraryService& library,
                                            std::int64_t file_id, const std::string& model, Preset preset) {
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(library, file_id));
  // The machine is read now, whereas a queued job reads it when its body starts, so the two may
  // see different values.
  return separation_plan(state, model, preset, file.sha256, file.duration_ms, plan_machine_read());
}

}  // namespace zv
