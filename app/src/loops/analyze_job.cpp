/*
 * Decodes one audio source block by block into a loop analyzer, then writes the peaks and a report
 * into the loops folder. A task is built either from a resolved source or from stored parameters,
 * which are resolved through the library first; both ways lead to the same body. That body runs
 * the analysis and calls the state's notifier on its way out, whatever the result.
 */
#include "app/src/loops/analyze_job.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/src/core/clock.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/player/audio_app_error.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-dsp/src/loops/loop_analyzer.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Decoding fills the progress up to this share: half of the frames read shows 0.475.
constexpr double kAnalyzeDecodeShare = 0.95;
constexpr double kFindingBeats = 0.96;

AppResult<void> run_analysis(JobHandle& job, const LoopsState& state, const SourcePath& source) {
  job.report_progress(0.0, "loops.analyzing");
  auto opened = audio::source_open(source.path);
  if (!opened.ok()) return Err{apperror_from_audio(opened.error())};
  audio::AudioSource src = std::move(opened).value();
  const std::uint32_t rate = src.description().sample_rate;
  const std::optional<std::uint64_t> total = src.description().frames;

  dsp::LoopAnalyzer analyzer = dsp::loop_analyzer_new(rate);
  std::vector<float> block;
  std::uint64_t frames = 0;
  for (;;) {
    // Emptied before each read, so that no sample is pushed or counted twice; the capacity is kept
    // from block to block.
    block.clear();
    auto more = audio::source_read_block(src, block);
    if (!more.ok()) return Err{apperror_from_audio(more.error())};
    if (!more.value()) break;
    dsp::loop_analyzer_push(analyzer, block);
    // An error from the checkpoint ends the run here, between two blocks, with nothing written
    // yet.
    ZV_TRY(job.checkpoint());
    // Samples are interleaved in pairs: 8192 floats count as 4096 frames.
    frames += block.size() / 2;
    // With no frame count, or a count of 0, there is nothing to divide by and the progress stays
    // at 0.0 until the beats are looked for. The cap at 1.0 covers a source that yields more
    // frames than it announced.
    if (total && *total > 0) {
      const double done = std::min(static_cast<double>(frames) / static_cast<double>(*total), 1.0);
      job.report_progress(done * kAnalyzeDecodeShare, "loops.analyzing");
    }
  }
  // A source that opens but yields no frame is an error, found before the analyzer is asked for a
  // result.
  if (frames == 0) return Err{app_error_new("audio.unsupported", "aucun son")};

  job.report_progress(kFindingBeats, "loops.findingBeats");
  dsp::LoopAnalysis found = dsp::loop_analyzer_finish(std::move(analyzer));

  LoopReport report;
  report.source = source.stem;
  report.duration = found.duration;
  report.sample_rate = rate;
  report.bpm = found.bpm;
  report.steady = found.steady;
  // Only the beats are moved out of the result; its peaks are still needed for the first file
  // below.
  report.beats = std::move(found.beats);
  report.downbeat = found.downbeat;
  report.onsets.reserve(found.onsets.size());
  for (const auto& o : found.onsets) report.onsets.push_back(LoopOnset{o.time, o.strength});
  report.peak_frames = static_cast<std::uint32_t>(dsp::kLoopPeakFrames);
  report.analyzed_at = now_unix_ms();

  // The last checkpoint: a stop asked for later cannot fall between the two files and leave new
  // peaks beside an older report.
  ZV_TRY(job.checkpoint());
  std::error_code ec;
  // A folder that already exists sets no error.
  fs::create_directories(state.dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  const std::string text = loop_report_write(report);

  // Each file goes through a temporary name no other writer uses, so that two analyses of the same
  // source never write into one file and a reader only ever finds complete files.
  ZV_TRY(file_write_atomic(loops_peaks_path(state, source.sha256, source.stem), found.peaks, ".part"));
  return file_write_atomic(loops_report_path(state, source.sha256, source.stem), text, ".part");
}

}  // namespace

JobTask loops_analyze_job_spec(const LoopsState& state, std::int64_t file_id, const SourcePath& source) {
  JobTask task;
  task.kind = kLoopsAnalyzeKind;
  task.params = JsonValue::object();
  task.params.append_member("id", file_id);
  // The mix is stored as null, which the rebuild below reads as no stem at all.
  task.params.append_member("stem", source.stem == "mix" ? JsonValue() : JsonValue(source.stem));
  task.pausable = true;
  // State and source are captured by value, because the body runs after this call has returned.
  task.body = [state, source](JobHandle& job) { return loops_analyze_job_run(job, state, source); };
  return task;
}

std::optional<JobTask> loops_analyze_job_from_params(const LoopsState& state, const LibraryService& library,
                                                     const JsonValue& params) {
  const std::optional<std::int64_t> id = job_param_i64(params, "id");
  if (!id) return std::nullopt;
  std::optional<std::string> stem;
  // `find` is called only on an object. A null or any other non-string leaves `stem` empty, and
  // the library is then asked for the file without one.
  if (const JsonValue* s = params.is_object() ? params.find("stem") : nullptr; s && s->is_string())
    stem = s->as_string();
  auto source = library_source_path(library, *id, stem);
  if (!source.ok()) return std::nullopt;
  return loops_analyze_job_spec(state, *id, source.value());
}

void loops_register_analyze_retry(JobRebuildTable& table, const LoopsState& state,
                                  const LibraryService& library) {
  // The rebuild function keeps its own copies of the state and the library, since it is called
  // long after registration.
  table.register_kind(kLoopsAnalyzeKind, [state, library](const JsonValue& p) {
    return loops_analyze_job_from_params(state, library, p);
  });
}

AppResult<void> loops_analyze_job_run(JobHandle& job, const LoopsState& state, const SourcePath& source) {
  // Also when something below throws and the job manager catches it.
  struct NotifyOnExit {
    // A reference is enough, since the caller's state outlives this frame.
    const ChangeNotifier& notifier;
    ~NotifyOnExit() { notifier(); }
  } notify{state.notifier};
  // The result is complete before the notifier fires, so on success a listener that looks then
  // finds both files in place.
  return run_analysis(job, state, source);
}

}  // namespace zv
