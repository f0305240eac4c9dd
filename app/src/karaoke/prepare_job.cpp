/*
 * Carries out the preparation of a song from a checked request to a stored analysis, and decides
 * beforehand whether it could run at all. The steps run in order on one job handle: runtime and
 * models first, then separation, mixing, transcription and the analysis file, each stopping the
 * job when it fails. An earlier analysis with the same model and language ends the job at the
 * start. The check made before queueing asks the same questions in the same order as the install
 * steps, so a change to one usually needs the other changed too.
 */
#include "app/src/karaoke/prepare_job.h"

#include "app/src/ai/hardware_profile.h"
#include "app/src/ai/install_job.h"
#include "app/src/core/clock.h"
#include "app/src/download/download.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/karaoke/karaoke_read.h"
#include "app/src/karaoke/stem_mix.h"
#include "app/src/karaoke/transcribe.h"
#include "app/src/karaoke/whisper_models.h"
#include "app/src/separation/models.h"
#include "app/src/separation/planning.h"
#include "app/src/separation/results.h"
#include "app/src/separation/separate_job.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv::karaoke {

namespace fs = std::filesystem;

namespace {

AppError unknown_model(const std::string& id) {
  return apperror_add_param_str(app_error_new("ai.unknownModel"), "model", id);
}

// A "cuda" attempt only where an adapter reports CUDA; its failure other than a cancel falls back to
// "cpu" without a word.
AppResult<void> ensure_runtime(const KaraokeState& state, JobHandle& job) {
  // An installed runtime is taken as it is, whichever variant it has.
  if (ai_runtime_status_read(state.ai).info) return Ok{};
  const HardwareProfile profile = hardware_profile_read();
  const bool cuda =
      std::any_of(profile.gpus.begin(), profile.gpus.end(), [](const GpuInfo& g) { return g.cuda; });
  if (cuda) {
    AppResult<void> r = ai_runtime_install_job(state.ai, Variant::Cuda, job);
    if (r.ok()) return Ok{};
    // A cancel must leave here, or the CPU install below would start after the user had stopped
    // the job.
    if (r.error().code == "jobs.cancelled") return r;
  }
  return ai_runtime_install_job(state.ai, Variant::Cpu, job);
}

AppResult<void> ensure_separation_model(const KaraokeState& state, const std::string& id, JobHandle& job) {
  auto known = separation_model_info(id);
  // An id that is not known skips this test and goes on to the install spec, whose error is
  // returned.
  if (known.ok() && ai_model_installed(state.separations, *known.value())) return Ok{};
  ZV_TRY_ASSIGN(JobTask task, ai_model_install_job_spec(state.separations, id));
  // The install runs as a step inside this job, on its handle and thread, and is not queued as a
  // job of its own.
  return task.body(job);
}

// Presence counts by size alone, stopping at the first file that does not match.
bool whisper_files_present(const KaraokeState& state, const WhisperModel& model) {
  const fs::path dir = karaoke_model_dir(state, model.id);
  return std::all_of(model.files.begin(), model.files.end(),
                     [&dir](const ModelFile& f) { return regular_file_size(dir / f.name) == f.size; });
}

// Both the model and the language must match: an analysis made without a language does not serve a
// request for "en", nor the other way round, and the song is then prepared again.
bool earlier_analysis_serves(const KaraokeState& state, const AnalyzeRequest& request) {
  const auto earlier = karaoke_read_analysis(state, request.sha256);
  return earlier && earlier->model == request.whisper && earlier->language == request.language;
}

AppResult<void> ensure_whisper_files(const KaraokeState& state, const WhisperModel& model, JobHandle& job) {
  if (whisper_files_present(state, model)) return Ok{};
  const fs::path dir = karaoke_model_dir(state, model.id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  // A build without the published digest fetches nothing it could not check: the downloader refuses it.
  std::vector<VerifiedFile> files;
  // Lists every file of the model, not only those that are missing or of the wrong size.
  for (const ModelFile& f : model.files)
    files.push_back({dir / f.name, whisper_file_url(model, f), f.size, f.sha256});
  ZV_TRY(download_verified_files(job, files, "karaoke.downloadingModel"));
  (void)job.log(LogLevel::Info,
                apperror_add_param_str(app_error_new("ai.modelInstalled"), "model", model.id));
  return Ok{};
}

AppResult<void> prepare_steps(const KaraokeState& state, const AnalyzeRequest& request, JobHandle& job) {
  // Asked before any folder is made or anything installed, so a repeated request costs one read.
  if (earlier_analysis_serves(state, request)) {
    (void)job.log(LogLevel::Info, app_error_new("karaoke.reused"));
    job.report_progress(1.0, std::nullopt);
    return Ok{};
  }
  const WhisperModel* whisper = whisper_model_find(request.whisper);
  // karaoke_analyze_job_spec has made the same test, but the body can also be called directly and
  // the pointer is used below.
  if (!whisper) return Err{unknown_model(request.whisper)};
  const fs::path dir = karaoke_dir(state, request.sha256);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  job.report_progress(0.0, "karaoke.preparing");

  ZV_TRY(ensure_runtime(state, job));
  ZV_TRY(ensure_separation_model(state, request.separation, job));
  // All installs come before the long work, so a failed download does not waste a separation.
  ZV_TRY(ensure_whisper_files(state, *whisper, job));

  SeparateRequest separate{request.path,        request.sha256,     request.name,
                           request.duration_ms, request.separation, Preset::Auto};
  ZV_TRY_ASSIGN(JobTask separate_task, ai_separate_job_spec(state.separations, separate, plan_machine_read));
  ZV_TRY(separate_task.body(job));
  // The separation task returns no result, so it is looked up by the same model, preset and hash
  // that were requested above; changing one of them in one place only would miss it.
  const std::optional<Separation> separation =
      separation_find_reusable(state.separations, request.separation, Preset::Auto, request.sha256);
  if (!separation) return Err{app_error_new("ai.separationMissing")};

  job.report_progress(0.0, "karaoke.mixing");
  // The number of frames mixed is kept, because the duration of the analysis is worked out from it
  // and not from the library's figure.
  ZV_TRY_ASSIGN(const std::uint64_t frames,
                karaoke_mix_into_folder(state, &job, karaoke_instrumental_stems(*separation), request.sha256,
                                        "instrumental"));
  ZV_TRY(karaoke_write_vocals(state, &job, separation->dir, request.sha256));

  // karaoke_sweep_unfinished finds the folder of a killed job by the "work-" prefix, so the two
  // must change together.
  const fs::path work = dir / ("work-" + std::to_string(now_unix_ms()));
  fs::remove_all(work, ec);
  fs::create_directory(work, ec);
  if (ec) return Err{apperror_from_io(ec)};
  AppResult<Transcription> heard =
      karaoke_transcribe(work, job, separation->dir, state, whisper->id, request);
  // Removed before the result is looked at, so that a failed or cancelled transcription takes its
  // folder away too.
  fs::remove_all(work, ec);
  if (!heard.ok()) return Err{heard.error()};

  Analysis analysis;
  analysis.source_sha256 = request.sha256;
  // earlier_analysis_serves compares this id with the request's whisper text when it decides about
  // reuse.
  analysis.model = whisper->id;
  analysis.language = request.language;
  analysis.words = std::move(heard.value().words);
  analysis.device = std::move(heard.value().device);
  // Frames divided by frames per second: a mix of 3 * kMixRate frames lasts 3.0 seconds. The casts
  // keep the fraction that an integer division would drop.
  analysis.duration_s = static_cast<double>(frames) / static_cast<double>(kMixRate);
  analysis.created_at = now_unix_ms();
  // Written last, after the mixes and the words, so a failure in an earlier step writes no new
  // analysis.
  ZV_TRY(file_write_atomic(dir / "analysis.json", analysis_serialize_pretty(analysis)));
  job.report_progress(1.0, std::nullopt);
  return Ok{};
}

}  // namespace

std::optional<AppError> karaoke_prepare_unavailable(const KaraokeState& state,
                                                    const AnalyzeRequest& request) {
  if (earlier_analysis_serves(state, request)) return std::nullopt;  // the job would download nothing
  if (!ai_runtime_status_read(state.ai).info)
    if (auto why = ai_runtime_install_unavailable()) return why;
  // An unknown separation model is not reported here; the job itself answers for it.
  if (auto known = separation_model_info(request.separation);
      known.ok() && !ai_model_installed(state.separations, *known.value()))
    if (auto why = ai_model_download_unavailable(state.separations, *known.value())) return why;
  // One file without a digest refuses the whole model, even if that file is already there, because
  // ensure_whisper_files hands the full list to the downloader.
  const WhisperModel* whisper = whisper_model_find(request.whisper);
  if (whisper && !whisper_files_present(state, *whisper) &&
      std::any_of(whisper->files.begin(), whisper->files.end(),
                  [](const ModelFile& f) { return !download_digest_published(f.sha256); }))
    return download_no_digest();
  return std::nullopt;
}

AppResult<JobTask> karaoke_analyze_job_spec(const KaraokeState& state, const AnalyzeRequest& request) {
  if (!whisper_model_find(request.whisper)) return Err{unknown_model(request.whisper)};
  JobTask task;
  task.kind = kKaraokeAnalyzeKind;
  task.params = analyze_request_to_value(request);
  task.pausable = true;
  // State and request are captured by value, since the body runs after the caller's references may
  // be gone.
  task.body = [state, request](JobHandle& job) { return karaoke_prepare(state, request, job); };
  task.guard = ai_job_guard();
  return task;
}

AppResult<void> karaoke_prepare(const KaraokeState& state, const AnalyzeRequest& request, JobHandle& job) {
  // The result is kept first so that the notice goes out after a failure or a cancel as well.
  AppResult<void> r = prepare_steps(state, request, job);
  state.notify();
  return r;
}

// The stored parameters pass through the same spec as a new request, so a model name that is no
// longer known gives no task.
std::optional<JobTask> karaoke_analyze_rebuild_task(const KaraokeState& state, const JsonValue& params) {
  return job_rebuilt_from(params, analyze_request_from_value,
                          [&](const AnalyzeRequest& r) { return karaoke_analyze_job_spec(state, r); });
}

void karaoke_register_analyze_retry(JobRebuildTable& table, KaraokeState state) {
  // The table's entry owns its copy of the state and can outlive the caller's.
  table.register_kind(kKaraokeAnalyzeKind, [state = std::move(state)](const JsonValue& params) {
    return karaoke_analyze_rebuild_task(state, params);
  });
}

}  // namespace zv::karaoke
