#include "app/src/project/render_jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/src/convert/ffmpeg_run.h"
#include "app/src/core/destination_name.h"
#include "app/src/core/write_failure.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/player/audio_app_error.h"
#include "app/src/project/file_names.h"
#include "app/src/project/project_view.h"
#include "zorvane-audio/src/render/render.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/ascii_case.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr float kSilentDb = -150.0f;
// The share of an encoded render's progress that the mix takes; ffmpeg has the rest.
constexpr double kMixShare = 0.85;

std::optional<std::string> real_path(const fs::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

AppError invalid_rate(std::uint32_t rate) {
  return apperror_add_param_str(app_error_new("export.invalidRate"), "rate", std::to_string(rate));
}

JsonValue render_params(const fs::path& path, const fs::path& dest, audio::ExportFormat format,
                        std::uint32_t rate) {
  JsonValue p = JsonValue::object();
  p.set("path", path_text(path)).set("dest", path_text(dest));
  p.set("format", std::string(audio::export_format_name(format))).set("rate", rate);
  return p;
}

// The job's checkpoint as the renderer asks for it; the job's own error is kept for the answer.
struct RenderCheckpoint {
  JobHandle& job;
  std::optional<AppError> stopped;
  fs::path shown;  // the file a write failure names

  audio::RenderProgress progress(double expected, double share) {
    audio::RenderProgress p;
    p.report = [this](double f, std::string_view step) { job.report_progress(f, std::string(step)); };
    p.checkpoint = [this] {
      auto r = job.checkpoint();
      if (r.ok()) return true;
      stopped = r.error();
      return false;
    };
    p.expected_frames = expected;
    p.share = share;
    p.temporary = [this](const fs::path& part) { job.note_temporary(part); };
    return p;
  }
  AppError error_of(const audio::AudioError& e) const {
    if (e.code == "jobs.cancelled" && stopped) return *stopped;
    return write_failure_naming(apperror_from_audio(e), shown);
  }
};

// The folder a render writes into, held open from the start of the job: what the job writes there is found
// again wherever the folder goes meanwhile.
AppResult<OpenFolder> open_output_folder(const fs::path& folder, const fs::path& shown) {
  auto out = OpenFolder::open(folder);
  if (!out.ok())
    return Err{write_failure_naming(app_error_new("export.writeFailed", out.error().text()), shown)};
  return std::move(out).value();
}

// Renders the mix to the file `name` of `out` and reports it; `span` is the share of the job's progress
// it covers, `shown` the file the musician asked for (that file itself, or the encoded file it is made
// for).
AppResult<void> project_render_mix(JobHandle& job, const fs::path& folder, const Document& doc,
                                   const OpenFolder& out, const fs::path& name, audio::ExportFormat format,
                                   std::uint32_t rate, double span, const fs::path& shown) {
  job.report_progress(0.0, "export.rendering");
  ZV_TRY_ASSIGN(RenderPlan plan, project_render_plan(folder, doc));
  const double expected =
      static_cast<double>(rate) * static_cast<double>(plan.length_ms) / 1000.0 / doc.speed;
  audio::RenderInput in;
  in.tracks = std::move(plan.tracks);
  in.master_gain = project_gain_linear(doc.masterDb);
  in.rate = rate;
  in.speed = doc.speed;
  in.semitones = doc.semitones;
  in.mastering = doc.mastering;
  RenderCheckpoint cp{job, std::nullopt, shown};
  auto r = audio::render_project_mix(in, format, audio::RenderDest{out, name}, cp.progress(expected, span));
  if (!r.ok()) return Err{cp.error_of(r.error())};
  const audio::RenderFileResult& rendered = r.value();
  const std::string peak = project_peak_db_text(rendered.peak);
  if (span >= 1.0) {
    AppError done = apperror_add_param_str(app_error_new("export.done"), "path", path_text(rendered.path));
    done = apperror_add_param_str(std::move(done), "duration", std::to_string(rendered.frames / rate));
    (void)job.log(LogLevel::Info, apperror_add_param_str(std::move(done), "peakDb", peak));
  }
  if (rendered.clipped > 0) {
    (void)job.log(LogLevel::Warn,
                  apperror_add_param_str(apperror_add_param_str(app_error_new("export.clipped"), "count",
                                                                std::to_string(rendered.clipped)),
                                         "peakDb", peak));
  }
  return Ok{};
}

// The mix as a float WAV beside `dest` under a name of its own, then encoded into `dest` by the ffmpeg
// located now; the intermediate files never outlive the job (nor a kill, once the program starts again),
// wherever the folder goes meanwhile.
AppResult<void> project_render_encoded(JobHandle& job, const fs::path& folder, const Document& doc,
                                       const fs::path& dest, std::uint32_t rate, const RenderEncode& encode) {
  const TemporaryNote note = [&job](const fs::path& p) { job.note_temporary(p); };
  ZV_TRY_ASSIGN(const OpenFolder out, open_output_folder(dest.parent_path(), dest));
  auto created = out.create_temporary(dest.filename(), ".zorvane-mix.wav", 0644, note);
  // The mix is written beside the file asked for: a folder that takes no file fails the export's write.
  if (!created.ok()) {
    return Err{write_failure(created.error(), dest)};
  }
  const TemporaryFile mix_file = std::move(created).value();
  ::close(mix_file.fd);  // the renderer replaces it with its finished part
  const fs::path mix = mix_file.path.filename();
  AppResult<void> result =
      project_render_mix(job, folder, doc, out, mix, audio::ExportFormat::Float32, rate, kMixShare, dest);
  if (result.ok()) {
    const std::optional<fs::path> ffmpeg =
        encode.locate ? encode.locate() : std::optional(encode.encode.ffmpeg);
    if (!ffmpeg) {
      result = Err{app_error_new("convert.ffmpegMissing")};
    } else {
      result = ffmpeg_transcode_in(
          *ffmpeg, ffmpeg_in_folder(mix), out, dest.filename(), encode.encode.options, false,
          [&job] { return job.cancelled(); },
          [&job](double f) { job.report_progress(kMixShare + (1.0 - kMixShare) * f, "export.encoding"); },
          note);
    }
  }
  out.remove(mix);
  if (result.ok())
    (void)job.log(LogLevel::Info,
                  apperror_add_param_str(app_error_new("export.encoded"), "path", path_text(dest)));
  return result;
}

AppResult<void> project_render_tracks_job(JobHandle& job, const fs::path& folder, const Document& doc,
                                          const fs::path& dest, audio::ExportFormat format,
                                          std::uint32_t rate) {
  const std::size_t n = std::max<std::size_t>(doc.tracks.size(), 1);
  std::set<std::string> produced;
  ZV_TRY_ASSIGN(const OpenFolder out, open_output_folder(dest, dest));
  const std::vector<std::string> missing = project_missing_tracks(folder, doc);
  for (std::size_t t = 0; t < doc.tracks.size(); ++t) {
    const Track& track = doc.tracks[t];
    job.report_progress(static_cast<double>(t) / static_cast<double>(n), "export.renderingTracks");
    const auto source = project_resolve_source(folder, track.source.path);
    if (!source || std::find(missing.begin(), missing.end(), track.id) != missing.end()) {
      (void)job.log(LogLevel::Warn,
                    apperror_add_param_str(app_error_new("export.trackSkipped"), "name", track.name));
      continue;
    }
    const std::string base = sanitize_file_name(track.name);
    const auto name_of = [&](std::uint64_t n) {
      return fs::path(n == 1 ? base + ".wav" : base + " (" + std::to_string(n) + ").wav");
    };
    // As name_taken: a name that cannot be examined reads as free, and its placement says why (a name
    // that no look could ever find free would keep the job turning for ever).
    const auto is_free = [&](const fs::path& name) {
      struct stat st {};
      return !produced.count((dest / name).native()) && out.stat_of(name, st) != 0;
    };
    // The first free name when the file is placed, the next one when another writer (another render, the
    // musician saving a file of that name meanwhile, another program) takes it first: never over a file.
    // A failure names the one free as the track starts, which it would take.
    std::uint64_t k = 1;
    while (!is_free(name_of(k))) ++k;
    const fs::path shown = dest / name_of(k--);
    const auto next_free = [&]() -> fs::path {
      for (;;)
        if (const fs::path name = name_of(++k); is_free(name)) return dest / name;
    };

    audio::RenderInput in;
    in.tracks = {audio::RenderTrack{*source, project_gain_linear(track.gainDb), track.pan, false, false}};
    in.rate = rate;
    in.speed = doc.speed;
    in.semitones = doc.semitones;
    const double expected = std::max(
        static_cast<double>(rate) * static_cast<double>(track.source.durationMs) / 1000.0 / doc.speed, 1.0);
    RenderCheckpoint cp{job, std::nullopt, shown};
    audio::RenderProgress progress = cp.progress(expected, 1.0);
    progress.index = t;
    progress.count = n;
    auto r =
        audio::render_project_tracks(in, format, audio::RenderDest{out, base + ".wav", next_free}, progress);
    if (!r.ok()) return Err{cp.error_of(r.error())};
    const std::string written = path_text(r.value().path);
    produced.insert(r.value().path.native());
    (void)job.log(
        LogLevel::Info,
        apperror_add_param_str(apperror_add_param_str(app_error_new("export.trackDone"), "name", track.name),
                               "path", written));
  }
  if (produced.empty()) return Err{app_error_new("export.nothingAudible")};
  (void)job.log(LogLevel::Info,
                apperror_add_param_str(apperror_add_param_str(app_error_new("export.tracksDone"), "count",
                                                              std::to_string(produced.size())),
                                       "dir", path_text(dest)));
  return Ok{};
}

}  // namespace

bool project_render_rate_accepted(std::uint32_t rate) {
  return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

float project_gain_linear(float db) {
  if (db <= kSilentDb) return 0.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

std::string project_peak_db_text(float peak) {
  double db = static_cast<double>(kSilentDb);
  if (peak > 0.0f) db = std::max(20.0 * std::log10(static_cast<double>(peak)), db);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", db);
  return buf;
}

AppResult<RenderPlan> project_render_plan(const fs::path& folder, const Document& doc) {
  std::vector<audio::RenderTrack> all;
  all.reserve(doc.tracks.size());
  for (const auto& t : doc.tracks) all.push_back(audio::RenderTrack{{}, 0.0f, t.pan, t.mute, t.solo});
  const std::vector<std::size_t> audible = audio::audible_tracks(all);
  if (audible.empty()) return Err{app_error_new("export.nothingAudible")};
  RenderPlan plan;
  const std::vector<std::string> missing = project_missing_tracks(folder, doc);
  for (std::size_t i : audible) {
    const Track& t = doc.tracks[i];
    const auto source = project_resolve_source(folder, t.source.path);
    if (!source || std::find(missing.begin(), missing.end(), t.id) != missing.end())
      return Err{apperror_add_param_str(app_error_new("export.sourceMissing"), "name", t.name)};
    plan.tracks.push_back(audio::RenderTrack{*source, project_gain_linear(t.gainDb), t.pan, false, false});
    plan.length_ms = std::max(plan.length_ms, t.source.durationMs);
  }
  return plan;
}

AppResult<JobTask> project_render_job_spec(ProjectService& svc, const fs::path& path, const fs::path& dest,
                                           audio::ExportFormat format, std::uint32_t rate,
                                           const std::optional<RenderEncode>& encode) {
  ZV_TRY_ASSIGN(Document doc, project_load_document(svc, path));
  const std::string ext = encode ? std::string(codec_extension(encode->encode.options.codec)) : "wav";
  const std::string dest_ext = dest.extension().native();
  const bool ext_ok = dest_ext.size() > 1 && ascii_iequal(std::string_view(dest_ext).substr(1), ext);
  ZV_TRY(destination_name_fits(dest));
  // A folder, a device, a FIFO or a socket of that name would be replaced by the finished file.
  if (!ext_ok || !path_absolute(dest) || !dest.has_parent_path() || !folder_exists(dest.parent_path()) ||
      !replaceable_destination(dest).ok())
    return Err{apperror_add_param_str(apperror_add_param_str(app_error_new("export.invalidDest"), "ext", ext),
                                      "path", path_text(dest))};
  if (!project_render_rate_accepted(rate)) return Err{invalid_rate(rate)};
  JsonValue encode_value;
  if (encode) {
    ConvertOptions options = encode->encode.options;
    options.sample_rate.reset();
    ZV_TRY(convert_options_validate(options));
    options.sample_rate = rate;
    if (!convert_options_validate(options).ok()) return Err{invalid_rate(rate)};
    if (!regular_file_exists(encode->encode.ffmpeg)) return Err{app_error_new("convert.ffmpegMissing")};
    ZV_TRY_ASSIGN(encode_value, encode_to_value(encode->encode));
  }
  ZV_TRY_ASSIGN(const fs::path folder, path_normalize_absolute(path));
  if (const auto real_dest = real_path(dest)) {
    for (const auto& t : doc.tracks) {
      const fs::path source =
          path_absolute(fs::path(t.source.path)) ? fs::path(t.source.path) : folder / t.source.path;
      if (real_path(source) == real_dest)
        return Err{apperror_add_param_str(app_error_new("export.overwritesSource"), "name", t.name)};
    }
  }

  JobTask task;
  task.kind = kProjectRenderKind;
  task.params = render_params(path, dest, format, rate);
  task.params.set("encode", std::move(encode_value));
  task.pausable = true;
  task.body = [folder, dest, doc = std::move(doc), format, rate, encode](JobHandle& job) -> AppResult<void> {
    if (encode) return project_render_encoded(job, folder, doc, dest, rate, *encode);
    ZV_TRY_ASSIGN(const OpenFolder out, open_output_folder(dest.parent_path(), dest));
    return project_render_mix(job, folder, doc, out, dest.filename(), format, rate, 1.0, dest);
  };
  return task;
}

AppResult<JobTask> project_render_tracks_job_spec(ProjectService& svc, const fs::path& path,
                                                  const fs::path& dest, audio::ExportFormat format,
                                                  std::uint32_t rate) {
  ZV_TRY_ASSIGN(Document doc, project_load_document(svc, path));
  if (!path_absolute(dest) || !folder_exists(dest))
    return Err{apperror_add_param_str(app_error_new("settings.invalidDir"), "path", path_text(dest))};
  if (!project_render_rate_accepted(rate)) return Err{invalid_rate(rate)};
  if (doc.tracks.empty()) return Err{app_error_new("export.nothingAudible")};
  ZV_TRY_ASSIGN(const fs::path folder, path_normalize_absolute(path));

  JobTask task;
  task.kind = kProjectRenderTracksKind;
  task.params = render_params(path, dest, format, rate);
  task.pausable = true;
  task.body = [folder, dest, doc = std::move(doc), format, rate](JobHandle& job) {
    return project_render_tracks_job(job, folder, doc, dest, format, rate);
  };
  return task;
}

}  // namespace zv
