/*
 * Builds the analyze, chords, music and notes jobs of a library track and holds the bodies that
 * run them. A builder resolves the track first, so a missing one fails before there is a job, then
 * stores the kind and params and captures copies of what the body needs. A body decodes the source
 * block by block into an analyzer, with a checkpoint after each block whose error ends the job,
 * then stores the result and calls the notifier last. A job is rebuilt by sending its stored kind
 * and params through the same builders.
 */
#include "app/src/library/analysis_jobs.h"

#include <algorithm>

#include "app/src/core/clock.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/library/library_peaks.h"
#include "app/src/library/reports.h"
#include "app/src/store/library_files.h"
#include "zorvane-dsp/src/analysis/feature_analyzer.h"
#include "zorvane-dsp/src/chords/chords.h"
#include "zorvane-dsp/src/music/music_analyzer.h"
#include "zorvane-dsp/src/notes/note_tracker.h"
#include "zorvane-transcribe/src/run/transcribe_stream.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Reads the total without testing it, so has_length must hold first; that also rules out a
// division by zero. The cap covers a source that decodes to more than its stated length: 110
// frames of 100 give 1.0.
double fraction(std::uint64_t done, std::optional<std::uint64_t> total) {
  return std::min(static_cast<double>(done) / static_cast<double>(*total), 1.0);
}

bool has_length(const SourceInfo& info) {
  return info.frames && *info.frames > 0;
}

// The decoding pass of the analyze and chords jobs: checkpoint, then progress, after every block.
AppResult<std::uint64_t> decode_into(JobHandle& job, LibrarySource& source, dsp::FeatureAnalyzer& analyzer,
                                     const char* step) {
  const SourceInfo info = source.info();
  ZV_TRY_ASSIGN(DecodedPeaks d,
                audio_decode_with_peaks(source, &analyzer, [&](std::uint64_t frames) -> AppResult<void> {
                  ZV_TRY(job.checkpoint());
                  if (has_length(info)) job.report_progress(fraction(frames, info.frames), step);
                  return Ok{};
                }));
  // The count is of frames really decoded, which may differ from the length the source states.
  return d.frames;
}

std::vector<ReportChordSegment> report_segments(const std::vector<dsp::ChordSegment>& segs) {
  std::vector<ReportChordSegment> out;
  out.reserve(segs.size());
  for (const auto& s : segs) {
    ReportChordSegment r;
    r.start = s.start;
    r.end = s.end;
    // Root and quality are set as a pair or not at all; a segment lacking either still keeps its
    // times, so the chart has no gap there.
    if (s.quality && s.root) {
      r.root = s.root;
      r.quality = static_cast<std::uint8_t>(*s.quality);
    }
    out.push_back(r);
  }
  return out;
}

std::optional<MusicalKey> store_key(const std::optional<dsp::MusicalKey>& k) {
  if (!k) return std::nullopt;
  return MusicalKey{k->tonic, k->mode == dsp::KeyMode::Minor};
}

AppResult<void> write_report(const fs::path& folder, const fs::path& target, const std::string& text) {
  return library_write_result_file(folder, target, text);
}

// The analyzer's own error code becomes the app error's code, with its detail as a parameter.
AppError music_error(const dsp::MusicError& e) {
  return apperror_add_param_str(app_error_new(e.code), "detail", e.detail);
}

// ---- bodies

AppResult<void> analyze_body(JobHandle& job, const LibraryService& lib, const std::string& path,
                             std::int64_t id) {
  job.report_progress(0.0, "library.analyzing");
  ZV_TRY_ASSIGN(auto source, library_open(lib, path));
  dsp::FeatureAnalyzer analyzer = dsp::feature_analyzer_new(source->info().sample_rate, 2);
  ZV_TRY(decode_into(job, *source, analyzer, "library.analyzing"));
  const auto summary = dsp::feature_analyzer_bpm_key(std::move(analyzer));
  std::optional<double> bpm;
  std::optional<MusicalKey> key;
  // Without a summary both values stay empty and are still handed to the database call below.
  if (summary) {
    bpm = summary->bpm;
    key = store_key(summary->key);
  }
  ZV_TRY(library_set_analysis(*lib.db, id, bpm, key));
  lib.notifier();
  return Ok{};
}

AppResult<void> chords_body(JobHandle& job, const LibraryService& lib, const std::string& path,
                            const std::string& sha) {
  job.report_progress(0.0, "library.findingChords");
  ZV_TRY_ASSIGN(auto source, library_open(lib, path));
  const std::uint32_t rate = source->info().sample_rate;
  // Keeping frames must be switched on before any audio goes in; the analyze job, which needs only
  // tempo and key, leaves it off.
  dsp::FeatureAnalyzer analyzer = dsp::feature_analyzer_keep_frames(dsp::feature_analyzer_new(rate, 2));
  ZV_TRY_ASSIGN(std::uint64_t frames, decode_into(job, *source, analyzer, "library.findingChords"));
  // Taken from the decoded frames, not the stated length: 441,000 frames at 44,100 Hz give 10
  // seconds.
  const double duration = static_cast<double>(frames) / static_cast<double>(rate);
  const auto segments = dsp::feature_analyzer_chords(analyzer, duration);
  ChordChart chart;
  chart.duration = duration;
  chart.segments = report_segments(segments);
  chart.analyzed_at = now_unix_ms();
  // The last point where a cancel leaves the chart file untouched.
  ZV_TRY(job.checkpoint());
  ZV_TRY(write_report(lib.chords, library_cache_json_path(lib.chords, sha), chord_chart_serialize(chart)));
  lib.notifier();
  return Ok{};
}

AppResult<void> music_body(JobHandle& job, const LibraryService& lib, const std::string& path,
                           std::int64_t id, const std::string& sha) {
  job.report_progress(0.0, "library.analyzingMusic");
  ZV_TRY_ASSIGN(auto source, library_open(lib, path));
  const SourceInfo info = source->info();
  auto made = dsp::music_analyzer_new(info.sample_rate);
  if (!made.ok()) return Err{music_error(made.error())};
  dsp::MusicAnalyzer analyzer = std::move(made).value();
  std::vector<float> block;
  std::uint64_t frames = 0;
  for (;;) {
    ZV_TRY_ASSIGN(bool more, source->read_block(block));
    if (!more) break;
    dsp::music_analyzer_push(analyzer, block);
    // Blocks hold two interleaved channels, so 8,192 floats count as 4,096 frames.
    frames += block.size() / 2;
    block.clear();
    ZV_TRY(job.checkpoint());
    // Decoding fills only the first 95 % of the bar, since the structure step still follows:
    // halfway through the file shows 0.475.
    if (has_length(info)) job.report_progress(0.95 * fraction(frames, info.frames), "library.analyzingMusic");
  }
  // Must be read before the source is released on the next line, because the error for an empty
  // decode needs it.
  const std::string ended_early = source->ended_early();
  source.reset();
  if (frames == 0) return Err{library_no_frames_error(info, ended_early)};
  job.report_progress(0.96, "library.findingStructure");
  auto finished = dsp::music_analyzer_finish(std::move(analyzer));
  if (!finished.ok()) return Err{music_error(finished.error())};
  const dsp::MusicReportValues& v = finished.value();
  // One time for the chart, the report and the database call, so the three agree on when the
  // analysis was made.
  const std::int64_t analyzed_at = now_unix_ms();

  ChordChart chart;
  chart.duration = v.duration;
  chart.segments = report_segments(v.chords);
  chart.analyzed_at = analyzed_at;

  MusicReport report;
  report.duration = v.duration;
  report.bpm = v.bpm;
  if (v.key) report.key = dsp::musical_key_number(*v.key);
  for (const auto& p : v.tempo) report.tempo.push_back(TempoPoint{p.time, p.bpm});
  for (const auto& c : v.changes) report.changes.push_back(TempoChange{c.time, c.from, c.to});
  for (const auto& s : v.sections) {
    MusicSection m;
    m.start = s.start;
    m.end = s.end;
    m.part = s.part;
    if (s.role) m.role = static_cast<std::uint8_t>(*s.role);
    report.sections.push_back(m);
  }
  report.spectrum.bands_db.assign(v.spectrum.bands_db.begin(), v.spectrum.bands_db.end());
  report.spectrum.low = v.spectrum.low;
  report.spectrum.mid = v.spectrum.mid;
  report.spectrum.high = v.spectrum.high;
  report.spectrum.centroid_hz = v.spectrum.centroid_hz;
  report.spectrum.upper_hz = v.spectrum.upper_hz;
  report.spectrum.sharp_cutoff = v.spectrum.sharp_cutoff;
  report.dynamics.integrated = v.dynamics.integrated;
  report.dynamics.range_lu = v.dynamics.range_lu;
  report.dynamics.true_peak_db = v.dynamics.true_peak_db;
  report.dynamics.sample_peak_db = v.dynamics.sample_peak_db;
  report.dynamics.rms_db = v.dynamics.rms_db;
  report.dynamics.crest_db = v.dynamics.crest_db;
  report.dynamics.loudness = v.dynamics.loudness;
  report.analyzed_at = analyzed_at;

  ZV_TRY(job.checkpoint());
  // This is the same file the chords job writes for this content. Chart, report and database
  // follow in this order, each ending the job on failure, so the notifier runs only when all three
  // went through.
  ZV_TRY(write_report(lib.chords, library_cache_json_path(lib.chords, sha), chord_chart_serialize(chart)));
  ZV_TRY(write_report(lib.music, library_cache_json_path(lib.music, sha), music_report_write(report)));
  std::optional<std::int64_t> key_code;
  if (report.key) key_code = *report.key;
  ZV_TRY(library_set_analysis_if_new(*lib.db, id, v.bpm, key_code, analyzed_at));
  lib.notifier();
  return Ok{};
}

// Finds notes in one of two ways: a pitch tracker for the bass and vocals stems, the transcription
// model for everything else. Exactly one of tracker and stream is set, and the later branches rely
// on that.
AppResult<void> notes_body(JobHandle& job, const LibraryService& lib, const std::string& path,
                           const std::string& sha, const std::string& stem) {
  job.report_progress(0.0, "library.findingNotes");
  ZV_TRY_ASSIGN(auto source, library_open(lib, path));
  const SourceInfo info = source->info();
  // Case matters: "Bass" is not the bass stem.
  std::optional<dsp::NoteTracker> tracker;
  if (stem == "bass") tracker = dsp::note_tracker_new(info.sample_rate, 2, 30.0f, 400.0f);
  if (stem == "vocals") tracker = dsp::note_tracker_new(info.sample_rate, 2, 60.0f, 1500.0f);
  // The model runs window by window while the file decodes, so no whole-song signal or activation
  // matrix is ever held; its progress is that of its windows.
  std::optional<transcribe::TranscribeStream> stream;
  if (!tracker) {
    // Called by the model with its own progress. A failed checkpoint becomes false here, which
    // loses its error; library_notes_model_result gets it back.
    auto progress = [&job](double f) {
      job.report_progress(f, "library.findingNotes");
      return job.checkpoint().ok();
    };
    // A length of zero is passed as unknown, just like a missing one.
    auto r = transcribe::transcribe_stream_new(info.sample_rate, 2,
                                               has_length(info) ? info.frames : std::nullopt, progress);
    if (!r.ok()) return Err{library_notes_model_result(job, r.error())};
    stream.emplace(std::move(r).value());
  }
  std::vector<float> block;
  std::uint64_t frames = 0;
  for (;;) {
    ZV_TRY_ASSIGN(bool more, source->read_block(block));
    if (!more) break;
    if (tracker) {
      dsp::note_tracker_push(*tracker, block);
    } else {
      auto pushed = transcribe::transcribe_stream_push(*stream, block);
      if (!pushed.ok()) return Err{library_notes_model_result(job, pushed.error())};
    }
    frames += block.size() / 2;
    block.clear();
    ZV_TRY(job.checkpoint());
    // With the model, progress comes from its callback, so reporting decoded frames as well would
    // mix two measures on one bar.
    if (tracker && has_length(info))
      job.report_progress(fraction(frames, info.frames), "library.findingNotes");
  }
  source.reset();

  NoteChart chart;
  chart.source = stem;
  chart.duration = static_cast<double>(frames) / static_cast<double>(info.sample_rate);
  if (tracker) {
    for (const auto& n : dsp::note_tracker_finish(std::move(*tracker)))
      chart.notes.push_back(ReportNote{n.start, n.end, n.pitch, n.velocity});
  } else {
    // Finishing can still fail or be cancelled, so its error goes through the same mapping as a
    // push.
    auto run = transcribe::transcribe_stream_finish(std::move(*stream));
    if (!run.ok()) return Err{library_notes_model_result(job, run.error())};
    for (const auto& n : run.value()) chart.notes.push_back(ReportNote{n.start, n.end, n.pitch, n.velocity});
  }
  chart.analyzed_at = now_unix_ms();
  ZV_TRY(job.checkpoint());
  // The stem is part of the name, so the charts of one track's stems lie side by side, such as the
  // digest followed by .bass.json.
  ZV_TRY(write_report(lib.notes, lib.notes / (sha + "." + stem + ".json"), note_chart_serialize(chart)));
  lib.notifier();
  return Ok{};
}

JsonValue id_params(std::int64_t id) {
  JsonValue p = JsonValue::object();
  p.set("id", id);
  return p;
}

// Only a JSON integer counts: params that are no object, a missing id or an id given as text all
// yield nothing.
std::optional<std::int64_t> params_id(const JsonValue& params) {
  const JsonValue* id = params.is_object() ? params.find("id") : nullptr;
  if (!id || id->kind() != JsonValue::Kind::Int) return std::nullopt;
  return id->as_int();
}

}  // namespace

// Turns a model error into the job's error. On a cancel the checkpoint is asked again, because its
// own error is the one to report; the plain cancelled error serves only if that checkpoint now
// passes.
AppError library_notes_model_result(JobHandle& job, const transcribe::TranscribeError& e) {
  if (e.kind == transcribe::TranscribeError::Kind::cancelled) {
    auto again = job.checkpoint();
    if (!again.ok()) return again.error();
    return app_error_new("jobs.cancelled");
  }
  return app_error_new("library.notesModel", e.message);
}

AppResult<JobTask> library_analyze_job_spec(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(ExistingPath p, library_existing_path(lib, id));
  JobTask t;
  t.kind = "library.analyze";
  t.params = id_params(id);
  t.pausable = true;
  // Everything but the job handle is captured by value, since the body runs after this function
  // has returned and its locals are gone.
  t.body = [lib, path = p.path, id](JobHandle& job) { return analyze_body(job, lib, path, id); };
  return t;
}

AppResult<JobTask> library_chords_job_spec(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(ExistingPath p, library_existing_path(lib, id));
  // Looked up while the job is built, because the body names its result file by this digest.
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  JobTask t;
  t.kind = "library.chords";
  t.params = id_params(id);
  t.pausable = true;
  t.body = [lib, path = p.path, sha](JobHandle& job) { return chords_body(job, lib, path, sha); };
  return t;
}

AppResult<JobTask> library_music_job_spec(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(ExistingPath p, library_existing_path(lib, id));
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  JobTask t;
  t.kind = "library.music";
  t.params = id_params(id);
  t.pausable = true;
  t.body = [lib, path = p.path, id, sha](JobHandle& job) { return music_body(job, lib, path, id, sha); };
  return t;
}

AppResult<JobTask> library_notes_job_spec(const LibraryService& lib, std::int64_t id,
                                          const std::optional<std::string>& stem) {
  ZV_TRY_ASSIGN(SourcePath src, library_source_path(lib, id, stem));
  JobTask t;
  t.kind = "library.notes";
  t.params = id_params(id);
  t.pausable = true;
  // Stored even when no stem was asked for, because library_notes_job_from_params refuses params
  // that lack the entry.
  t.params.set("stem", stem ? JsonValue(*stem) : JsonValue());
  t.body = [lib, src](JobHandle& job) { return notes_body(job, lib, src.path, src.sha256, src.stem); };
  return t;
}

std::optional<JobTask> library_analysis_job_from_params(const LibraryService& lib, const std::string& kind,
                                                        const JsonValue& params) {
  auto id = params_id(params);
  if (!id) return std::nullopt;
  // A kind matching no branch keeps this error, which then goes through job_rebuilt like a
  // builder's failure. An empty result from this function itself means the params held no usable
  // id.
  AppResult<JobTask> built = Err{app_error_new("jobs.notRetryable")};
  if (kind == "library.analyze")
    built = library_analyze_job_spec(lib, *id);
  else if (kind == "library.chords")
    built = library_chords_job_spec(lib, *id);
  else if (kind == "library.music")
    built = library_music_job_spec(lib, *id);
  else if (kind == "library.notes")
    return library_notes_job_from_params(lib, params);
  return job_rebuilt(std::move(built));
}

std::optional<JobTask> library_notes_job_from_params(const LibraryService& lib, const JsonValue& params) {
  auto id = params_id(params);
  const JsonValue* stem = params.is_object() ? params.find("stem") : nullptr;
  // A missing stem entry and one that is not text differ: an id of 7 alone gives nothing, 7 with a
  // null stem rebuilds the job without a stem, and 7 with "bass" rebuilds the bass job.
  if (!id || !stem) return std::nullopt;
  std::optional<std::string> name;
  if (stem->is_string()) name = stem->as_string();
  return job_rebuilt(library_notes_job_spec(lib, *id, name));
}

}  // namespace zv
