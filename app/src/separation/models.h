// The separation models: their folder <data>/ai-models/<id>/, the installed test, the model list, the
// installation job ("ai.model.install") and the removal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ai/ai_state.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/separation/model_table.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

class JobHandle;
class JobRebuildTable;

inline constexpr const char* kAiModelInstallKind = "ai.model.install";

std::filesystem::path ai_model_dir(const AiState& state, const std::string& id);
// <id>.yaml there (any kind of entry) and every weight file with its exact size; no digest is read.
bool ai_model_installed(const AiState& state, const SeparationModel& model);

struct ModelView {
  std::string id;
  std::vector<std::string> stems;
  std::uint64_t size_bytes = 0;
  ModelQuality quality = ModelQuality::Standard;
  std::uint8_t speed = 1;
  bool installed = false;
  bool installing = false;
  std::optional<AppError> unavailable;  // why this build cannot download it, shown before a click
};

std::vector<ModelView> model_views_build(const AiState& state);
JsonValue model_views_to_value(const std::vector<ModelView>& views);

// Why the model cannot be downloaded in this build, or nothing: a weight file it still lacks has no
// published digest ("modules.noDigest").
std::optional<AppError> ai_model_download_unavailable(const AiState& state, const SeparationModel& model);

// "ai.unknownModel" {"model"}; does not look at what is installed (the body refuses a model this build
// cannot download). The task carries the AI guard.
AppResult<JobTask> ai_model_install_job_spec(const AiState& state, const std::string& id);
AppResult<void> ai_model_install_job(const AiState& state, const SeparationModel& model, JobHandle& job);

// Deletes the model's folder (a missing one is no error), then notifies.
AppResult<void> ai_model_remove_body(const AiState& state, const std::string& id);

// The retry of "ai.model.install": nothing unless "model" is a string naming a row.
std::optional<JobTask> ai_model_rebuild_task(const AiState& state, const JsonValue& params);
void ai_models_register_retry(JobRebuildTable& table, AiState state);

}  // namespace zv
