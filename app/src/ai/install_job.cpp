#include "app/src/ai/install_job.h"

#include <system_error>

#include "app/src/ai/ai_busy.h"
#include "app/src/ai/health_check.h"
#include "app/src/ai/install_progress.h"
#include "app/src/ai/requirements.h"
#include "app/src/ai/uv_archive.h"
#include "app/src/ai/uv_source.h"
#include "app/src/ai/uv_step.h"
#include "app/src/ai/worker_package.h"
#include "app/src/core/clock.h"
#include "app/src/core/dir_walk.h"
#include "app/src/download/download.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

AppResult<void> make_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return Err{apperror_from_io(ec)};
  return Ok{};
}

AppResult<void> install_steps(const AiRuntimeState& state, Variant variant, JobHandle& job) {
  const fs::path& dir = state.dir;
  const fs::path uv = ai_uv_program(dir);

  // Before anything is written: a build that cannot install leaves no folder to read as interrupted.
  if (auto why = ai_runtime_install_unavailable()) return Err{std::move(*why)};

  // The uv archive, resumed or only verified when already there.
  const fs::path downloads = dir / "downloads";
  ZV_TRY(make_folder(downloads));
  const UvSource source = uv_source();
  const fs::path archive = downloads / uv_archive_file_name(source.url);
  ZV_TRY(download_verified(job, source.url, archive, source.size, source.sha256,
                           [&job, size = source.size](std::uint64_t bytes) {
                             job.report_progress(uv_download_fraction(bytes, size), "ai.downloadingUv");
                           }));

  // uv itself, out of its archive.
  ZV_TRY(uv_extract(archive, dir));

  // The interpreter, and the venv unless one is there.
  job.report_progress(0.05, "ai.installingPython");
  ZV_TRY(uv_run_step(job, ai_uv_command_env(uv, state, uv_python_args()), "python", nullptr));
  if (!regular_file_exists(ai_venv_python(dir)))
    ZV_TRY(uv_run_step(job, ai_uv_command_env(uv, state, uv_venv_args(dir)), "venv", nullptr));

  // The variant's requirements, replacing an earlier variant's list.
  ZV_TRY(file_write_atomic(dir / "requirements.txt", ai_requirements_text(variant)));

  // The packages, their progress read from the cache's growth (uv reports none of its own).
  PackagesProgress packages(dir / "cache", packages_expected_growth(variant), PackagesProgress::Clock::now());
  ZV_TRY(uv_run_step(job, ai_uv_command_env(uv, state, uv_packages_args(dir)), "packages", [&] {
    if (const auto fraction = packages.tick(PackagesProgress::Clock::now()))
      job.report_progress(*fraction, "ai.installingPackages");
  }));

  // The worker and its health; a CUDA runtime without working CUDA is kept, with a warning.
  job.report_progress(0.92, "ai.checking");
  ZV_TRY(ai_worker_package_write(dir));
  ZV_TRY_ASSIGN(Health health, ai_health_check(dir, &job));
  if (variant == Variant::Cuda && !health.cuda) {
    (void)job.log(LogLevel::Warn, apperror_add_param_str(app_error_new("ai.cudaNotWorking"), "detail",
                                                         health.cuda_error.value_or("-")));
  }

  // What only the installation needed; what cannot be deleted stays.
  job.report_progress(0.97, "ai.cleaning");
  std::error_code ec;
  fs::remove_all(dir / "cache", ec);
  fs::remove_all(downloads, ec);

  // The record, last: only now is the runtime complete.
  RuntimeInfo info;
  info.variant = variant;
  info.health = health;
  info.installed_at = now_unix_ms();
  info.size_bytes = dir_size_bytes(dir);
  ZV_TRY(file_write_atomic(ai_runtime_json_path(dir), runtime_info_serialize_pretty(info)));

  // The log line names what the health check found.
  AppError installed = apperror_add_param_str(app_error_new("ai.installed"), "torch", health.torch);
  (void)job.log(LogLevel::Info,
                apperror_add_param_str(std::move(installed), "device", health.device.value_or("CPU")));
  job.report_progress(1.0, std::nullopt);
  return Ok{};
}

}  // namespace

std::optional<AppError> ai_runtime_install_unavailable() {
  const UvSource source = uv_source();
  if (!uv_source_published(source)) return download_no_digest();
  // The stand-in uv of a test build checks no package digest; the real one refuses every placeholder.
  if (source.stand_in) return std::nullopt;
  constexpr std::string_view kPlaceholder =
      "--hash=sha256:0000000000000000000000000000000000000000000000000000000000000000";
  for (Variant v : {Variant::Cpu, Variant::Cuda})
    if (ai_requirements_text(v).find(kPlaceholder) != std::string_view::npos) return download_no_digest();
  return std::nullopt;
}

JobTaskGuard ai_job_guard() {
  JobGuard guard;
  for (std::string_view kind : kAiBusyJobKinds) guard.kinds.emplace_back(kind);
  return JobTaskGuard{std::move(guard), app_error_new("ai.busy")};
}

JobTask ai_runtime_install_job_spec(const AiRuntimeState& state, Variant variant) {
  JobTask task;
  task.kind = kAiRuntimeInstallKind;
  task.params = JsonValue::object();
  task.params.set("variant", variant_name(variant));
  task.pausable = false;
  task.body = [state, variant](JobHandle& job) { return ai_runtime_install_job(state, variant, job); };
  task.guard = ai_job_guard();
  return task;
}

AppResult<void> ai_runtime_install_job(const AiRuntimeState& state, Variant variant, JobHandle& job) {
  AppResult<void> r = install_steps(state, variant, job);
  state.notifier();
  return r;
}

std::optional<JobTask> ai_runtime_rebuild_task(const AiRuntimeState& state, const JsonValue& params) {
  const JsonValue* v = params.is_object() ? params.find("variant") : nullptr;
  if (v == nullptr) return std::nullopt;
  auto variant = variant_from_value(*v);
  if (!variant.ok()) return std::nullopt;
  return ai_runtime_install_job_spec(state, variant.value());
}

void ai_runtime_register_retry(JobRebuildTable& table, AiRuntimeState state) {
  table.register_kind(kAiRuntimeInstallKind, [state = std::move(state)](const JsonValue& params) {
    return ai_runtime_rebuild_task(state, params);
  });
}

}  // namespace zv
