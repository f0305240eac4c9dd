// The AI features' shared state (the runtime folder with its notifier, and the slot naming the model
// whose installation runs), the models folder <data>/ai-models/<id>/, the installed test, the model
// list, the installation job ("ai.model.install") and the removal.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ai/runtime_state.h"
#include "app/src/core/app_error.h"
#include "app/src/core/json_value.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/separation/model_table.h"

namespace zv {

class JobHandle;
class JobRebuildTable;

inline constexpr const char* kAiModelInstallKind = "ai.model.install";

// The id of the model whose installation body runs. Any thread; held only for a read or a write.
class ModelSlot {
 public:
  void set(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
  }
  bool holds(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return id_ == id;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

// Copies share the notifier, the runtime guard and the slot.
struct AiState {
  AiRuntimeState runtime;
  std::shared_ptr<ModelSlot> installing = std::make_shared<ModelSlot>();
};

AiState ai_state_new(AiRuntimeState runtime);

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
};

std::vector<ModelView> model_views_build(const AiState& state);
JsonValue model_views_to_value(const std::vector<ModelView>& views);

// "ai.unknownModel" {"model"}; does not look at what is installed. The task carries the AI guard.
AppResult<JobTask> ai_model_install_job_spec(const AiState& state, const std::string& id);
AppResult<void> ai_model_install_job(const AiState& state, const SeparationModel& model, JobHandle& job);

// Deletes the model's folder (a missing one is no error), then notifies.
AppResult<void> ai_model_remove_body(const AiState& state, const std::string& id);

// The retry of "ai.model.install": nothing unless "model" is a string naming a row.
std::optional<JobTask> ai_model_rebuild_task(const AiState& state, const JsonValue& params);
void ai_models_register_retry(JobRebuildTable& table, AiState state);

}  // namespace zv
