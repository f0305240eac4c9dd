// The separation's requests that AI work keeps apart (the model installation and removal, a separation
// of a library file) and the plan shown before one. Command threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/src/separation/models.h"
#include "app/src/separation/planning.h"
#include "app/src/separation/separation_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;
struct LibraryService;

// "ai.busy" while the runtime guard is held; the builder's errors; a model this build cannot download is
// refused at once, "ai.busy" first when other AI work runs. The task's guard admits it in one step with
// the insert.
AppResult<std::int64_t> ai_model_install_start(JobManager& jobs, const AiState& state, const std::string& id);
// Deletes the model's folder while no AI work runs, the guard keeping new work from being admitted
// meanwhile, and answers the model list.
AppResult<std::vector<ModelView>> ai_model_remove_admitted(JobManager& jobs, const AiState& state,
                                                           const std::string& id);
// "ai.busy" is answered before the library is read; the task's own guard then admits it in one step with
// the insert, so of several calls at once only one is queued.
AppResult<std::int64_t> ai_separate_start(JobManager& jobs, const AiState& state,
                                          const LibraryService& library, std::int64_t file_id,
                                          const std::string& model, Preset preset);
// The plan of separating the library file on this machine.
AppResult<Plan> ai_separation_plan_for_file(const AiState& state, const LibraryService& library,
                                            std::int64_t file_id, const std::string& model, Preset preset);

}  // namespace zv
