/*
 * Installs, lists and removes models, with the disk as the record of what is installed. An
 * installation first checks that the weights still lacking have digests, then downloads and writes
 * the description last; ai_model_installed reads the same folder back. The installing slot tells
 * the list which model is in progress, and the notifier runs after each change of that slot and
 * after a removal. The same job spec serves a first run and a retry.
 */
#include "app/src/separation/models.h"

#include <sys/stat.h>

#include <system_error>

#include "app/src/ai/install_job.h"
#include "app/src/download/download.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

fs::path weight_path(const fs::path& dir, const ModelFile& f) {
  return dir / (f.name + ".safetensors");
}

AppResult<void> install_files(const AiState& state, const SeparationModel& model, JobHandle& job) {
  // Before the folder is made: a model this build cannot fetch leaves nothing behind.
  if (auto why = ai_model_download_unavailable(state, model)) return Err{std::move(*why)};
  const fs::path dir = ai_model_dir(state, model.id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  std::vector<VerifiedFile> files;
  for (const ModelFile& f : model.files)
    files.push_back({weight_path(dir, f), model_file_url(model, f), f.size, f.sha256});
  // A failure returns here with the folder made but no description written, so a fresh folder does
  // not count as installed.
  ZV_TRY(download_verified_files(job, files, "ai.downloadingModel"));
  // Last: only a folder with every weight file in place is taken for installed.
  ZV_TRY(file_write_atomic(dir / (model.id + ".yaml"), model.yaml));
  (void)job.log(LogLevel::Info,
                apperror_add_param_str(app_error_new("ai.modelInstalled"), "model", model.id));
  return Ok{};
}

}  // namespace

fs::path ai_model_dir(const AiState& state, const std::string& id) {
  return ai_data_root(state.runtime) / "ai-models" / id;
}

bool ai_model_installed(const AiState& state, const SeparationModel& model) {
  const fs::path dir = ai_model_dir(state, model.id);
  struct stat st {};
  // lstat does not follow links, so even a dangling link under that name counts as present; the
  // weights then decide by size.
  if (::lstat((dir / (model.id + ".yaml")).c_str(), &st) != 0) return false;
  for (const ModelFile& f : model.files)
    if (regular_file_size(weight_path(dir, f)) != f.size) return false;
  return true;
}

std::vector<ModelView> model_views_build(const AiState& state) {
  std::vector<ModelView> out;
  for (const SeparationModel& m : separation_models()) {
    ModelView v;
    v.id = m.id;
    v.stems = m.stems;
    // Sums the full size whatever is already on disk: four files of 84,025,440 bytes give
    // 336,101,760.
    for (const ModelFile& f : m.files) v.size_bytes += f.size;
    v.quality = m.quality;
    v.speed = m.speed;
    v.installed = ai_model_installed(state, m);
    v.installing = state.installing->holds(m.id);
    // Asked only for a model not installed, so an installed one shows no reason even in a build
    // without its digests.
    if (!v.installed) v.unavailable = ai_model_download_unavailable(state, m);
    out.push_back(std::move(v));
  }
  return out;
}

JsonValue model_views_to_value(const std::vector<ModelView>& views) {
  JsonValue list = JsonValue::array();
  for (const ModelView& v : views) {
    JsonValue stems = JsonValue::array();
    for (const std::string& s : v.stems) stems.push(s);
    JsonValue o = JsonValue::object();
    o.set("id", v.id);
    o.set("stems", std::move(stems));
    o.set("sizeBytes", v.size_bytes);
    o.set("quality", model_quality_name(v.quality));
    o.set("speed", static_cast<std::uint64_t>(v.speed));
    o.set("installed", v.installed);
    o.set("installing", v.installing);
    o.set("unavailable", v.unavailable ? apperror_to_json_value(*v.unavailable) : JsonValue());
    list.push(std::move(o));
  }
  return list;
}

std::optional<AppError> ai_model_download_unavailable(const AiState& state, const SeparationModel& model) {
  const fs::path dir = ai_model_dir(state, model.id);
  // A digest matters only for a file not at its full size: with three of four weights complete,
  // only the fourth needs one.
  for (const ModelFile& f : model.files)
    if (regular_file_size(weight_path(dir, f)) != f.size && !model_digest_known(f))
      return download_no_digest();
  return std::nullopt;
}

AppResult<JobTask> ai_model_install_job_spec(const AiState& state, const std::string& id) {
  ZV_TRY_ASSIGN(const SeparationModel* model, separation_model_info(id));
  JobTask task;
  task.kind = kAiModelInstallKind;
  task.params = JsonValue::object();
  task.params.set("model", id);
  task.pausable = true;
  // The closure owns copies of the state and the row, so it can run after this call's references
  // are gone.
  task.body = [state, model = *model](JobHandle& job) { return ai_model_install_job(state, model, job); };
  task.guard = ai_job_guard();
  return task;
}

AppResult<void> ai_model_install_job(const AiState& state, const SeparationModel& model, JobHandle& job) {
  state.installing->set(model.id);
  state.runtime.notifier();
  // The result is kept rather than returned at once, so a failed installation also clears the slot
  // and notifies.
  AppResult<void> r = install_files(state, model, job);
  state.installing->set(std::nullopt);
  state.runtime.notifier();
  return r;
}

AppResult<void> ai_model_remove_body(const AiState& state, const std::string& id) {
  // Must come before the deletion: the id becomes a path component, and only the id of a table row
  // may reach remove_all.
  ZV_TRY(separation_model_info(id));
  std::error_code ec;
  fs::remove_all(ai_model_dir(state, id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Err{apperror_from_io(ec)};
  state.runtime.notifier();
  return Ok{};
}

std::optional<JobTask> ai_model_rebuild_task(const AiState& state, const JsonValue& params) {
  const JsonValue* model = params.is_object() ? params.find("model") : nullptr;
  if (model == nullptr || !model->is_string()) return std::nullopt;
  return job_rebuilt(ai_model_install_job_spec(state, model->as_string()));
}

void ai_models_register_retry(JobRebuildTable& table, AiState state) {
  // The handler keeps its own state, moved in, because the parameter ends with this call.
  table.register_kind(kAiModelInstallKind, [state = std::move(state)](const JsonValue& params) {
    return ai_model_rebuild_task(state, params);
  });
}

}  // namespace zv
