#include "app/src/karaoke/prepare_job.h"

#include <sys/stat.h>

#include "app/src/ai/install_job.h"
#include "app/src/core/clock.h"
#include "app/src/core/file_write.h"
#include "app/src/core/hardware_profile.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/karaoke/karaoke_read.h"
#include "app/src/karaoke/stem_mix.h"
#include "app/src/karaoke/transcribe.h"
#include "app/src/karaoke/whisper_models.h"
#include "app/src/modules/download.h"
#include "app/src/separation/planning.h"
#include "app/src/separation/results.h"
#include "app/src/separation/separate_job.h"

namespace zv::karaoke {

namespace fs = std::filesystem;

namespace {

bool has_size(const fs::path& p, std::uint64_t size) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

AppError unknown_model(const std::string& id) {
  return apperror_add_param_str(app_error_new("ai.unknownModel"), "model", id);
}

// A "cuda" attempt only where an adapter reports CUDA; its failure other than a cancel falls back to
// "cpu" without a word.
AppResult<void> ensure_runtime(const KaraokeState& state, JobHandle& job) {
  if (ai_runtime_status_read(state.ai).info) return Ok{};
  const HardwareProfile profile = hardware_profile_read();
  const bool cuda =
      std::any_of(profile.gpus.begin(), profile.gpus.end(), [](const GpuInfo& g) { return g.cuda; });
  if (cuda) {
    AppResult<void> r = ai_runtime_install_job(state.ai, Variant::Cuda, job);
    if (r.ok()) return Ok{};
    if (r.error().code == "jobs.cancelled") return r;
  }
  return ai_runtime_install_job(state.ai, Variant::Cpu, job);
}

AppResult<void> ensure_separation_model(const KaraokeState& state, const std::string& id, JobHandle& job) {
  auto known = separation_model_info(id);
  if (known.ok() && ai_model_installed(state.separations, *known.value())) return Ok{};
  ZV_TRY_ASSIGN(JobTask task, ai_model_install_job_spec(state.separations, id));
  return task.body(job);
}

AppResult<void> ensure_whisper_files(const KaraokeState& state, const WhisperModel& model, JobHandle& job) {
  const fs::path dir = karaoke_model_dir(state, model.id);
  // Presence counts by size alone, stopping at the first file that does not match.
  if (std::all_of(model.files.begin(), model.files.end(),
                  [&dir](const ModelFile& f) { return has_size(dir / f.name, f.size); }))
    return Ok{};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  std::uint64_t total = 0;
  for (const ModelFile& f : model.files) total += f.size;
  std::uint64_t done = 0;
  for (const ModelFile& f : model.files) {
    const fs::path final_path = dir / f.name;
    if (!has_size(final_path, f.size)) {
      // A build without the published digest fetches nothing it could not check.
      if (!model_digest_known(f)) return app_err("modules.checksumMismatch");
      fs::path part = final_path;
      part += ".part";
      ZV_TRY(modules::download_verified(
          job, whisper_file_url(model, f), part, f.size, f.sha256, [&job, done, total](std::uint64_t bytes) {
            job.report_progress(static_cast<double>(done + bytes) / static_cast<double>(total),
                                "karaoke.downloadingModel");
          }));
      fs::rename(part, final_path, ec);
      if (ec) return Err{apperror_from_io(ec)};
    }
    done += f.size;
  }
  (void)job.log(LogLevel::Info,
                apperror_add_param_str(app_error_new("ai.modelInstalled"), "model", model.id));
  return Ok{};
}

AppResult<void> prepare_steps(const KaraokeState& state, const AnalyzeRequest& request, JobHandle& job) {
  if (auto earlier = karaoke_read_analysis(state, request.sha256);
      earlier && earlier->model == request.whisper && earlier->language == request.language) {
    (void)job.log(LogLevel::Info, app_error_new("karaoke.reused"));
    job.report_progress(1.0, std::nullopt);
    return Ok{};
  }
  const WhisperModel* whisper = whisper_model_find(request.whisper);
  if (!whisper) return Err{unknown_model(request.whisper)};
  const fs::path dir = karaoke_dir(state, request.sha256);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  job.report_progress(0.0, "karaoke.preparing");

  ZV_TRY(ensure_runtime(state, job));
  ZV_TRY(ensure_separation_model(state, request.separation, job));
  ZV_TRY(ensure_whisper_files(state, *whisper, job));

  SeparateRequest separate{request.path,        request.sha256,     request.name,
                           request.duration_ms, request.separation, Preset::Auto};
  ZV_TRY_ASSIGN(JobTask separate_task, ai_separate_job_spec(state.separations, separate, plan_machine_read));
  ZV_TRY(separate_task.body(job));
  const std::optional<Separation> separation =
      separation_find_reusable(state.separations, request.separation, Preset::Auto, request.sha256);
  if (!separation) return app_err("ai.separationMissing");

  job.report_progress(0.0, "karaoke.mixing");
  ZV_TRY_ASSIGN(const std::uint64_t frames,
                karaoke_mix_into_folder(state, &job, karaoke_instrumental_stems(*separation), request.sha256,
                                        "instrumental"));
  ZV_TRY(karaoke_write_vocals(state, &job, separation->dir, request.sha256));

  const fs::path work = dir / ("work-" + std::to_string(now_unix_ms()));
  fs::remove_all(work, ec);
  fs::create_directory(work, ec);
  if (ec) return Err{apperror_from_io(ec)};
  AppResult<Transcription> heard =
      karaoke_transcribe(work, job, separation->dir, state, whisper->id, request);
  fs::remove_all(work, ec);
  if (!heard.ok()) return Err{heard.error()};

  Analysis analysis;
  analysis.source_sha256 = request.sha256;
  analysis.model = whisper->id;
  analysis.language = request.language;
  analysis.words = std::move(heard.value().words);
  analysis.device = std::move(heard.value().device);
  analysis.duration_s = static_cast<double>(frames) / static_cast<double>(kMixRate);
  analysis.created_at = now_unix_ms();
  ZV_TRY(file_write_atomic(dir / "analysis.json", analysis_serialize_pretty(analysis)));
  job.report_progress(1.0, std::nullopt);
  return Ok{};
}

}  // namespace

AppResult<JobTask> karaoke_analyze_job_spec(const KaraokeState& state, const AnalyzeRequest& request) {
  if (!whisper_model_find(request.whisper)) return Err{unknown_model(request.whisper)};
  JobTask task;
  task.kind = kKaraokeAnalyzeKind;
  task.params = analyze_request_to_value(request);
  task.pausable = true;
  task.body = [state, request](JobHandle& job) { return karaoke_prepare(state, request, job); };
  task.guard = ai_job_guard();
  return task;
}

AppResult<void> karaoke_prepare(const KaraokeState& state, const AnalyzeRequest& request, JobHandle& job) {
  AppResult<void> r = prepare_steps(state, request, job);
  state.notify();
  return r;
}

std::optional<JobTask> karaoke_analyze_rebuild_task(const KaraokeState& state, const JsonValue& params) {
  auto request = analyze_request_from_value(params);
  if (!request.ok()) return std::nullopt;
  auto task = karaoke_analyze_job_spec(state, request.value());
  if (!task.ok()) return std::nullopt;
  return std::move(task).value();
}

void karaoke_register_analyze_retry(JobRebuildTable& table, KaraokeState state) {
  table.register_kind(kKaraokeAnalyzeKind, [state = std::move(state)](const JsonValue& params) {
    return karaoke_analyze_rebuild_task(state, params);
  });
}

}  // namespace zv::karaoke
