/*
 * Turns a document and an optional target into a job whose body renders, measures and, if needed,
 * renders again at a corrected gain. The spec builder refuses a bad target or folder before a task
 * exists, and the task then owns its copy of the document. In the body, master_measure_passes
 * loops over renders while master_decide picks the next move after each. The shared state is
 * written last, so a pass that fails or is cancelled leaves the previous report in place. A retry
 * reloads the document and goes through the same spec builder.
 */
#include "app/src/master/loudness_job.h"

#include <algorithm>
#include <cmath>

#include "app/src/core/clock.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/player/audio_app_error.h"
#include "app/src/project/project_service.h"
#include "app/src/project/render_jobs.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/render/render.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/number_text.h"
#include "zorvane-dsp/src/lib/levels.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr double kTolerance = 0.1;  // LU
constexpr double kGainLimitDb = 24.0;
constexpr std::int64_t kRateMin = 22050;
constexpr std::int64_t kRateMax = 192000;
constexpr std::uint32_t kRateFallback = 48000;

bool target_accepted(double t) {
  return std::isfinite(t) && t >= kMasterTargetMin && t <= kMasterTargetMax;
}

// The first track's own rate, whatever its mute and solo, when it is a plausible one.
std::uint32_t measure_rate(const Document& doc) {
  // front() on an empty vector is undefined, so this test must come first.
  if (doc.tracks.empty()) return kRateFallback;
  const std::int64_t r = doc.tracks.front().source.sampleRate;
  // The range is tested on the 64-bit value, before the cast could wrap it. A stored 44100 is
  // kept; 8000 or a negative rate gives 48000.
  return r >= kRateMin && r <= kRateMax ? static_cast<std::uint32_t>(r) : kRateFallback;
}

AppResult<void> master_job_run(JobHandle& job, const MasterState& state, const fs::path& folder,
                               const std::string& path, const Document& doc, std::optional<double> target) {
  MasterProgress progress;
  progress.report = [&job](double f, std::string_view step) { job.report_progress(f, std::string(step)); };
  progress.checkpoint = [&job] { return job.checkpoint(); };
  ZV_TRY_ASSIGN(LoudnessReport report, master_measure_passes(folder, path, doc, target, progress));
  master_log_measured(job, report);
  // The report is moved away here, so the log line has to be written before it.
  master_replace_report(state, std::move(report));
  return Ok{};
}

}  // namespace

// The order of the tests matters: without a target a silent mix still finishes, while with one it
// has no loudness to correct from. For target -14, a measured -20 at gain 0 on pass 0 gives Again
// with gain 6; a measured -14.05 on the next pass finishes.
MasterDecision master_decide(std::optional<double> target, std::optional<double> integrated, float gain,
                             int pass) {
  if (!target) return {MasterNext::Finished, gain};
  if (!integrated) return {MasterNext::Silent, gain};
  if (std::fabs(*target - *integrated) <= kTolerance) return {MasterNext::Finished, gain};
  // With four passes, pass 3 is the last, and it finishes even when the result is still outside
  // the tolerance.
  if (pass + 1 >= kMasterMaxPasses) return {MasterNext::Finished, gain};
  const double corrected =
      std::clamp(static_cast<double>(gain) + *target - *integrated, -kGainLimitDb, kGainLimitDb);
  // Rounded before the comparison, since the chain's gain is single precision: two doubles that
  // differ only beyond that would render identically.
  const float next = static_cast<float>(corrected);
  // At the clamp another render would measure the same again.
  if (next == gain) return {MasterNext::Finished, gain};
  return {MasterNext::Again, next};
}

AppResult<LoudnessReport> master_measure_passes(const fs::path& folder, const std::string& path,
                                                const Document& doc, std::optional<double> target,
                                                const MasterProgress& progress) {
  ZV_TRY_ASSIGN(RenderPlan plan, project_render_plan(folder, doc));
  const std::uint32_t rate = measure_rate(doc);
  // The values the mixer plays at: a stored speed of 0 or NaN must not break the progress either.
  const auto [speed, semitones] = audio::normalize_speed_pitch(doc.speed, doc.semitones);
  // Output frames after the speed change: 10000 ms at 48000 Hz and speed 2 gives 240000. The floor
  // of 1 keeps an empty plan from giving zero.
  const double expected =
      std::max(1.0, static_cast<double>(rate) * static_cast<double>(plan.length_ms) / 1000.0 / speed);
  // An upper bound that also scales the progress: with a target the second pass starts at 0.25,
  // and a job that converges there ends its passes near 0.5.
  const int passes = target ? kMasterMaxPasses : 1;
  const char* step = target ? "master.normalizing" : "master.measuring";

  dsp::Mastering settings = doc.mastering;
  // Changes the local copy only. The gain correction needs the chain running, even if the project
  // has it off.
  if (target) settings.on = true;
  // The chain applies the sanitized gain, so the corrections start from it: a raw 30 dB or NaN would
  // otherwise spend every pass correcting a value the chain never used.
  float gain = dsp::mastering_sanitize(doc.mastering).gainDb;

  // Filled once and reused by every pass; inside the loop only the mastering settings change.
  audio::RenderInput in;
  in.tracks = std::move(plan.tracks);
  in.master_gain = project_gain_linear(doc.masterDb);
  in.rate = rate;
  in.speed = speed;
  in.semitones = semitones;

  // No loop condition is needed: master_decide never answers Again on the last pass, nor without a
  // target.
  for (int pass = 0;; ++pass) {
    if (progress.report) progress.report(static_cast<double>(pass) / passes, step);
    in.mastering = settings;
    in.mastering.gainDb = gain;

    // The render's checkpoint can only answer true or false, so the error behind a false is kept
    // here.
    std::optional<AppError> stopped;
    audio::RenderProgress rp;
    rp.report = progress.report;
    if (progress.checkpoint) {
      rp.checkpoint = [&] {
        auto c = progress.checkpoint();
        if (c.ok()) return true;
        stopped = std::move(c).error();
        return false;
      };
    }
    rp.expected_frames = expected;
    rp.index = static_cast<std::size_t>(pass);
    rp.count = static_cast<std::size_t>(passes);
    rp.step = step;
    auto measured = audio::render_measure(in, rp);
    // Looked at before the render's own result, so that a cancel reaches the caller as the
    // checkpoint's error and not as an audio error.
    if (stopped) return Err{std::move(*stopped)};
    if (!measured.ok()) return Err{apperror_from_audio(measured.error())};

    const MasterDecision d = master_decide(target, measured.value().integrated_lufs, gain, pass);
    if (d.next == MasterNext::Silent) return Err{app_error_new("master.silent")};
    if (d.next == MasterNext::Again) {
      gain = d.gain;
      continue;
    }
    LoudnessReport r;
    r.path = path;
    // Holds the gain this pass rendered with, so the settings and the measured values belong
    // together.
    r.mastering = in.mastering;
    r.integrated = measured.value().integrated_lufs;
    r.truePeakDb = static_cast<double>(dsp::peak_to_db(measured.value().true_peak));
    r.target = target;
    r.measuredAt = now_unix_ms();
    return r;
  }
}

void master_log_measured(JobHandle& job, const LoudnessReport& report) {
  AppError measured =
      apperror_add_param_str(app_error_new("master.measured"), "lufs",
                             report.integrated ? f64_display_text(*report.integrated) : "\u2014");
  measured = apperror_add_param_str(std::move(measured), "truePeak", f64_display_text(report.truePeakDb));
  (void)job.log(LogLevel::Info, apperror_add_param_str(std::move(measured), "gainDb",
                                                       f32_display_text(report.mastering.gainDb)));
}

AppResult<JobTask> master_loudness_job_spec(const MasterState& state, const fs::path& path, Document doc,
                                            std::optional<double> target) {
  if (target && !target_accepted(*target))
    return Err{apperror_add_param_f64(app_error_new("master.invalidTarget"), "target", *target)};
  // The normalized folder serves to resolve sources; the params and the report keep the path as it
  // was given.
  ZV_TRY_ASSIGN(const fs::path folder, path_normalize_absolute(path));

  JobTask task;
  task.kind = kMasterLoudnessKind;
  task.params = JsonValue::object();
  // master_job_from_params reads these same two keys on a retry, so both places must change
  // together.
  task.params.set("path", path_text(path)).set("target", JsonValue::opt(target));
  task.pausable = true;
  // Captured by value because the body runs later, on the job's thread, when the caller's
  // arguments may be gone.
  task.body = [state, folder, path = path_text(path), doc = std::move(doc), target](JobHandle& job) {
    return master_job_run(job, state, folder, path, doc, target);
  };
  return task;
}

std::optional<JobTask> master_job_from_params(const MasterState& state, ProjectService& projects,
                                              const JsonValue& params) {
  const JsonValue* path = params.find("path");
  if (!path || !path->is_string()) return std::nullopt;
  std::optional<double> target;
  if (const JsonValue* t = params.find("target"); t && t->is_number()) target = t->as_double();
  const fs::path folder(path->as_string());
  auto doc = project_load_document(projects, folder);
  if (!doc.ok()) return std::nullopt;
  return job_rebuilt(master_loudness_job_spec(state, folder, std::move(doc).value(), target));
}

void master_register_retry(JobRebuildTable& table, const MasterState& state, const ProjectService& projects) {
  // The lambda outlives this call, so it holds copies. Its captures are const, while
  // master_job_from_params takes a mutable ProjectService.
  table.register_kind(kMasterLoudnessKind, [state, projects](const JsonValue& p) {
    ProjectService svc = projects;  // a value whose copies share the slot
    return master_job_from_params(state, svc, p);
  });
}

}  // namespace zv
