#include "app/src/separation/models.h"

#include <sys/stat.h>

#include <system_error>

#include "app/src/ai/install_job.h"
#include "app/src/core/file_write.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/modules/download.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

bool has_size(const fs::path& p, std::uint64_t size) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size;
}

fs::path weight_path(const fs::path& dir, const ModelFile& f) {
  return dir / (f.name + ".safetensors");
}

AppResult<void> install_files(const AiState& state, const SeparationModel& model, JobHandle& job) {
  const fs::path dir = ai_model_dir(state, model.id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  std::uint64_t total = 0;
  for (const ModelFile& f : model.files) total += f.size;
  std::uint64_t done = 0;
  for (const ModelFile& f : model.files) {
    const fs::path final_path = weight_path(dir, f);
    if (has_size(final_path, f.size)) {
      done += f.size;
      continue;
    }
    // A build without the published digest fetches nothing it could not check.
    if (!model_digest_known(f)) return app_err("modules.checksumMismatch");
    const fs::path part = dir / (f.name + ".safetensors.part");
    ZV_TRY(modules::download_verified(
        job, model_file_url(model, f), part, f.size, f.sha256, [&job, done, total](std::uint64_t bytes) {
          job.report_progress(static_cast<double>(done + bytes) / static_cast<double>(total),
                              "ai.downloadingModel");
        }));
    fs::rename(part, final_path, ec);
    if (ec) return Err{apperror_from_io(ec)};
    done += f.size;
  }
  // Last: only a folder with every weight file in place is taken for installed.
  ZV_TRY(file_write_atomic(dir / (model.id + ".yaml"), model.yaml));
  (void)job.log(LogLevel::Info,
                apperror_add_param_str(app_error_new("ai.modelInstalled"), "model", model.id));
  return Ok{};
}

}  // namespace

AiState ai_state_new(AiRuntimeState runtime) {
  return AiState{std::move(runtime)};
}

fs::path ai_model_dir(const AiState& state, const std::string& id) {
  return ai_data_root(state.runtime) / "ai-models" / id;
}

bool ai_model_installed(const AiState& state, const SeparationModel& model) {
  const fs::path dir = ai_model_dir(state, model.id);
  struct stat st {};
  if (::lstat((dir / (model.id + ".yaml")).c_str(), &st) != 0) return false;
  for (const ModelFile& f : model.files)
    if (!has_size(weight_path(dir, f), f.size)) return false;
  return true;
}

std::vector<ModelView> model_views_build(const AiState& state) {
  std::vector<ModelView> out;
  for (const SeparationModel& m : separation_models()) {
    ModelView v;
    v.id = m.id;
    v.stems = m.stems;
    for (const ModelFile& f : m.files) v.size_bytes += f.size;
    v.quality = m.quality;
    v.speed = m.speed;
    v.installed = ai_model_installed(state, m);
    v.installing = state.installing->holds(m.id);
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
    list.push(std::move(o));
  }
  return list;
}

AppResult<JobTask> ai_model_install_job_spec(const AiState& state, const std::string& id) {
  ZV_TRY_ASSIGN(const SeparationModel* model, separation_model_info(id));
  JobTask task;
  task.kind = kAiModelInstallKind;
  task.params = JsonValue::object();
  task.params.set("model", id);
  task.pausable = true;
  task.body = [state, model = *model](JobHandle& job) { return ai_model_install_job(state, model, job); };
  task.guard = ai_job_guard();
  return task;
}

AppResult<void> ai_model_install_job(const AiState& state, const SeparationModel& model, JobHandle& job) {
  state.installing->set(model.id);
  state.runtime.notifier();
  AppResult<void> r = install_files(state, model, job);
  state.installing->set(std::nullopt);
  state.runtime.notifier();
  return r;
}

AppResult<void> ai_model_remove_body(const AiState& state, const std::string& id) {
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
  auto task = ai_model_install_job_spec(state, model->as_string());
  if (!task.ok()) return std::nullopt;
  return std::move(task).value();
}

void ai_models_register_retry(JobRebuildTable& table, AiState state) {
  table.register_kind(kAiModelInstallKind, [state = std::move(state)](const JsonValue& params) {
    return ai_model_rebuild_task(state, params);
  });
}

}  // namespace zv
