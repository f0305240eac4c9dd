/*
 * Checks a slice export request, makes a job of it and runs that job. New requests and those
 * rebuilt from stored parameters pass the same validation before a task exists. The run opens the
 * source, wraps its decoder in a block reader and gives this, with a set of callbacks, to the
 * export pass; the callbacks report progress, log slices that lie outside and place each shaped
 * slice in the folder. The written paths reach the shared state, under its mutex, only once the
 * whole pass has succeeded.
 */
#include "app/src/loops/export_job.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/loops/export_files.h"
#include "app/src/player/audio_app_error.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// The decoded share of the progress; the last steps (file writes) fill the rest.
constexpr double kExportDecodeShare = 0.98;

// Both bounds are included; NaN and the infinities are outside any range.
bool within(double x, double lo, double hi) {
  return std::isfinite(x) && x >= lo && x <= hi;
}

// A tempo that is not given is accepted.
bool tempo_ok(const std::optional<double>& bpm) {
  return !bpm || within(*bpm, 20.0, 300.0);
}

// A relative path is refused, since its meaning would depend on the process's working directory.
bool existing_folder(const std::string& dest) {
  return path_absolute(dest) && folder_exists(dest);
}

}  // namespace

// The folder is checked last, so the file system is asked only about a request that is otherwise
// valid. A loop taken from 100 to 210 bpm has a ratio of 2.1 and is refused, while a one-shot with
// the same tempos passes.
AppResult<void> loops_validate_export(const ExportRequest& request) {
  const LoopExportOptions& o = request.options;
  if (o.slices.empty()) return Err{app_error_new("loops.noSlices")};
  if (o.slices.size() > kLoopsMaxSlices)
    return Err{apperror_add_param_u64(app_error_new("loops.tooMany"), "max", kLoopsMaxSlices)};
  // The length test also catches reversed slices: from 2.0 to 1.0 gives -1.0, below the least
  // length of 0.01 s. A slice from 1.0 to 1.005 is refused as too short.
  for (const LoopSlice& s : o.slices) {
    if (!std::isfinite(s.start) || s.start < 0.0 || !std::isfinite(s.end) ||
        !within(s.end - s.start, 0.01, 120.0))
      return Err{app_error_new("loops.invalid")};
  }
  if (!within(o.fade_ms, 0.0, 50.0) || !tempo_ok(o.source_bpm) || !tempo_ok(o.target_bpm))
    return Err{app_error_new("loops.invalid")};
  // One-shots are never stretched, so only loops have a ratio to keep within bounds.
  if (o.kind == SliceKind::Loop && o.source_bpm && o.target_bpm &&
      std::fabs(*o.target_bpm - *o.source_bpm) > 0.000001 && !within(*o.target_bpm / *o.source_bpm, 0.5, 2.0))
    return Err{app_error_new("loops.invalid")};
  if (!existing_folder(o.dest))
    return Err{apperror_add_param_str(app_error_new("settings.invalidDir"), "path", o.dest)};
  return Ok{};
}

// The guard lists the export's own kind, paired with the error "loops.busy".
JobTaskGuard loops_export_guard() {
  return JobTaskGuard{JobGuard{{kLoopsExportKind}, nullptr}, app_error_new("loops.busy")};
}

AppResult<JobTask> loops_export_job_spec(const LoopsState& state, ExportRequest request) {
  ZV_TRY(loops_validate_export(request));
  JobTask task;
  task.kind = kLoopsExportKind;
  // The parameters are taken before the request is moved into the body below; the other way round
  // they would describe an emptied request.
  task.params = export_request_to_value(request);
  task.pausable = true;
  task.body = [state, request = std::move(request)](JobHandle& job) {
    return loops_export_job_run(job, request, state);
  };
  task.guard = loops_export_guard();
  return task;
}

// A stored request is validated again on its way to a task, so a destination folder that has
// vanished since is noticed here.
std::optional<JobTask> loops_export_job_from_params(const LoopsState& state, const JsonValue& params) {
  return job_rebuilt_from(params, export_request_from_value,
                          [&](ExportRequest r) { return loops_export_job_spec(state, std::move(r)); });
}

void loops_register_export_retry(JobRebuildTable& table, const LoopsState& state) {
  table.register_kind(kLoopsExportKind,
                      [state](const JsonValue& p) { return loops_export_job_from_params(state, p); });
}

AppResult<void> loops_export_job_run(JobHandle& job, const ExportRequest& request, const LoopsState& state) {
  job.report_progress(0.0, "loops.exporting");
  auto opened = audio::source_open(request.path);
  if (!opened.ok()) return Err{apperror_from_audio(opened.error())};
  audio::AudioSource src = std::move(opened).value();
  ExportBlocks blocks;
  blocks.rate = src.description().sample_rate;
  blocks.total = src.description().frames;
  // Captures the source by reference, which holds because the run below finishes before `src` goes
  // out of scope.
  blocks.read = [&src](std::vector<float>& out) -> AppResult<bool> {
    auto more = audio::source_read_block(src, out);
    if (!more.ok()) return Err{apperror_from_audio(more.error())};
    return more.value();
  };
  return loops_export_run(job, request, state, blocks);
}

// Takes its audio through `blocks` alone, so it does not depend on an opened file. Slices already
// placed stay in the folder when a later one fails.
AppResult<void> loops_export_run(JobHandle& job, const ExportRequest& request, const LoopsState& state,
                                 const ExportBlocks& blocks) {
  const LoopExportOptions& o = request.options;
  // The folder is opened before any audio is read, but a failure to open it shows only when the
  // first slice is placed. Each temporary path is handed to the job.
  ExportFolder folder(o.dest, [&job](const fs::path& p) { job.note_temporary(p); });
  std::vector<fs::path> written;

  ExportSink sink;
  sink.checkpoint = [&job] { return job.checkpoint(); };
  sink.progress = [&job](double decoded) {
    // Half of the audio decoded shows as 0.49.
    job.report_progress(decoded * kExportDecodeShare, "loops.exporting");
  };
  // A slice outside the audio is only a warning and the others go on; if no slice gets written,
  // the check after the pass makes it an error.
  sink.outside = [&job](const LoopSlice& s) {
    (void)job.log(LogLevel::Warn, apperror_add_param_str(app_error_new("loops.outside"), "name", s.name));
  };
  sink.shaped = [&](const LoopSlice& s, std::vector<float>& samples) -> AppResult<void> {
    const std::uint64_t data = samples.size() * std::uint64_t{audio::export_bytes_per_sample(o.format)};
    // Checked before the placement, so that a slice that is too large does not even create a
    // temporary file.
    if (data > audio::kWavBytesLimit) return Err{app_error_new("export.tooLarge")};
    ZV_TRY_ASSIGN(fs::path placed, folder.place(s.name, [&](int fd) {
      return write_wav_stereo(fd, blocks.rate, o.format, samples);
    }));
    written.push_back(std::move(placed));
    return Ok{};
  };

  // The result is held back instead of returned at once, because the folder must be synced after a
  // failed or stopped pass too.
  AppResult<void> passed = loops_export_pass(o, blocks, sink);
  if (!written.empty()) folder.sync();  // what was placed stays, whatever follows
  if (!passed.ok()) return passed;
  if (written.empty()) return Err{app_error_new("loops.nothingWritten")};

  // The count is read here, before the list is moved into the shared state.
  AppError done = apperror_add_param_u64(app_error_new("loops.done"), "count", written.size());
  (void)job.log(LogLevel::Info, apperror_add_param_str(std::move(done), "dir", o.dest));
  {
    // The lock covers only the replacement of the previous export's paths. It is released before
    // the notifier runs, so a listener that reads the paths in response does not wait on this
    // thread.
    std::lock_guard lock(state.last_export->mutex);
    state.last_export->paths = std::move(written);
  }
  state.notifier();
  job.report_progress(1.0, std::nullopt);
  return Ok{};
}

}  // namespace zv
