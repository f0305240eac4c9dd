#include "app/src/library/import_job.h"
#include <algorithm>
#include <system_error>

#include "app/src/core/clock.h"
#include "app/src/library/imported_file.h"
#include "app/src/library/library_peaks.h"
#include "app/src/store/library_files.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/ascii_case.h"
#include "zorvane-base/src/text/utf8.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kReading = "library.reading";

std::optional<std::string> accepted_extension(const fs::path& p, const std::vector<std::string>& exts) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext.empty() || !utf8_valid(ext)) return std::nullopt;
  if (std::find(exts.begin(), exts.end(), ext) == exts.end()) return std::nullopt;
  return ext;
}

// A file that declares more audio than it holds (a copy cut short, a WAV header written before the end):
// its stored length is what could be read. Encoder padding and rounding stay well under the margin.
bool shorter_than_declared(std::uint64_t decoded, std::optional<std::uint64_t> declared, std::uint32_t rate) {
  if (!declared || *declared <= decoded || rate == 0) return false;
  const std::uint64_t margin = std::max<std::uint64_t>(rate / 10, *declared / 100);
  return *declared - decoded > margin;
}

std::string failure_detail(const AppError& e) {
  if (auto d = e.params.find("detail"); d != e.params.end()) return d->second;
  return e.code;
}

// One accepted file into the library: its name checked, hashed, decoded once (peaks, tempo and key, through
// an FFmpeg proxy when the decoder refuses it), its cover saved and its row upserted. It is the `i`-th of
// `n`, which places its progress among the others.
AppResult<void> import_one(JobHandle& job, const LibraryService& lib, const fs::path& path, std::size_t i,
                           std::size_t n) {
  const std::string name = path_text(path.filename());
  // Every system call would read the path only up to its NUL: "a.wav\0.mp3" would be hashed and decoded
  // as a.wav and stored as an MP3 that names no file.
  if (path_has_nul(path))
    return Err{app_error_new("library.invalidName", "le nom du fichier contient un caractère nul")};
  // A stored path must name the file again: a name that is not UTF-8 would be stored altered.
  if (!utf8_valid(path.native()))
    return Err{app_error_new("library.invalidName", "le chemin du fichier n'est pas un texte UTF-8 valide")};

  // Size, time, hash and decoding all of the file as it is now: one that changes before the end of its
  // decoding is refused.
  ZV_TRY_ASSIGN(const ImportedFile file, imported_file_open(path));
  ScannedFile row;
  row.path = path.native();
  row.size = static_cast<std::int64_t>(file.file.size());
  if (file.modified.tv_sec >= 0)
    row.modified_at =
        UnixTime{file.modified.tv_sec, static_cast<std::uint32_t>(file.modified.tv_nsec)}.millis();

  ZV_TRY_ASSIGN(row.sha256, sha256_user_file(file.file, [&job] { return job.checkpoint(); }));

  auto report = [&](double f) {
    job.report_progress((static_cast<double>(i) + f) / static_cast<double>(n), kReading);
  };

  double x = 0.0;
  auto opened = library_open(lib, path, OpenFallback::Skip, file.file.size());
  if (!opened.ok()) {
    // A file cut since its hash may no longer open: say what happened to it.
    ZV_TRY(imported_file_unchanged(file, path));
    std::optional<fs::path> ffmpeg;
    if (opened.error().code == "audio.unsupported" && lib.ffmpeg && *lib.ffmpeg) ffmpeg = (*lib.ffmpeg)();
    if (!ffmpeg) return Err{opened.error()};
    const fs::path proxy = lib.proxies / (row.sha256 + ".flac");
    if (!regular_file_exists(proxy)) {
      std::error_code ec;
      fs::create_directories(lib.proxies, ec);
      if (ec) return Err{apperror_from_io(ec)};
      if (!lib.transcode)
        return Err{apperror_add_param_str(app_error_new("app.notBuilt"), "detail", "conversion par FFmpeg")};
      ZV_TRY(lib.transcode(job, *ffmpeg, path, proxy, [&](double p) { report(0.5 * p); }));
      // FFmpeg read the path to its end: a proxy of other bytes must not be kept under this hash.
      if (auto same = imported_file_unchanged(file, path); !same.ok()) {
        fs::remove(proxy, ec);
        return same;
      }
    }
    (void)job.log(LogLevel::Info, apperror_add_param_str(app_error_new("library.viaFfmpeg"), "name", name));
    ZV_TRY_ASSIGN(auto via, library_open(lib, proxy, OpenFallback::Skip));
    opened = std::move(via);
    x = 0.5;
  }
  auto source = std::move(opened).value();
  const SourceInfo info = source->info();

  dsp::FeatureAnalyzer analyzer = dsp::feature_analyzer_new(info.sample_rate, 2);
  const std::optional<std::uint64_t> total = info.frames;
  auto decoding = audio_decode_with_peaks(*source, &analyzer, [&](std::uint64_t frames) -> AppResult<void> {
    ZV_TRY(job.checkpoint());
    if (total && *total > 0)
      report(x + std::min(static_cast<double>(frames) / static_cast<double>(*total), 1.0) * (1.0 - x));
    return Ok{};
  });
  const std::string ended_early = source->ended_early();
  source.reset();
  if (!decoding.ok() && decoding.error().code == "jobs.cancelled") return Err{decoding.error()};
  // Before anything is written: a file cut or written to while it was decoded (its decoding may have
  // failed for that very reason) is refused whole.
  ZV_TRY(imported_file_unchanged(file, path));
  if (!decoding.ok()) return Err{decoding.error()};
  const DecodedPeaks& decoded = decoding.value();
  const std::optional<dsp::BpmKey> summary = dsp::feature_analyzer_bpm_key(std::move(analyzer));
  if (decoded.frames == 0) return Err{library_no_frames_error(info, ended_early)};

  // Kept as far as the good audio goes; the log says why the rest was left.
  if (!ended_early.empty())
    (void)job.log(
        LogLevel::Warn,
        apperror_add_param_str(apperror_add_param_str(app_error_new("library.endedEarly"), "name", name),
                               "detail", ended_early));
  else if (shorter_than_declared(decoded.frames, total, info.sample_rate))
    (void)job.log(
        LogLevel::Warn,
        apperror_add_param_str(
            apperror_add_param_str(app_error_new("library.truncated"), "name", name), "duration",
            std::to_string(static_cast<double>(decoded.frames) / static_cast<double>(info.sample_rate))));

  ZV_TRY(library_write_peaks(lib, row.sha256, decoded.peaks));

  // A picture past the cover limit is left out like one of an unknown type; the file still imports.
  if (info.picture && info.picture->size() <= kCoverMaxBytes) {
    if (auto ext = image_extension_of(*info.picture)) {
      std::error_code ec;
      fs::create_directories(lib.covers, ec);
      if (ec) return Err{apperror_from_io(ec)};
      ZV_TRY(library_write_file_atomic(lib.covers / (row.sha256 + "." + *ext), *info.picture));
      row.has_cover = true;
    }
  }

  row.format = ascii_upper(path.extension().string().substr(1));
  row.duration_ms = library_duration_ms(decoded.frames, info.sample_rate);
  row.sample_rate = info.sample_rate;
  row.channels = info.channels;
  row.title = info.title;
  row.artist = info.artist;
  row.album = info.album;
  row.genre = info.genre;
  row.year = info.year;
  row.track = info.track;
  if (summary) {
    row.bpm = summary->bpm;
    if (summary->key) row.key = MusicalKey{summary->key->tonic, summary->key->mode == dsp::KeyMode::Minor};
  }
  // The content this path held until now: its custom cover follows the new content like its edits.
  std::optional<std::string> old_sha;
  if (auto s = library_sha256_by_path(*lib.db, row.path); s.ok() && !s.value().empty()) old_sha = s.value();
  ZV_TRY(library_insert_file(*lib.db, row));
  if (old_sha && *old_sha != row.sha256) {
    if (auto left = library_content_rows(*lib.db, *old_sha); left.ok() && left.value() == 0)
      cover_follow_content(lib.covers, *old_sha, row.sha256);
  }
  lib.notifier();
  return Ok{};
}

}  // namespace

std::vector<fs::path> library_import_candidates(const std::vector<std::string>& paths,
                                                const std::vector<std::string>& extensions) {
  std::vector<fs::path> stack(paths.begin(), paths.end());
  std::vector<fs::path> found;
  while (!stack.empty()) {
    fs::path p = std::move(stack.back());
    stack.pop_back();
    // Only a given path can hold a NUL (no folder lists one): it stays a candidate so that the import
    // refuses it by name instead of looking at the shorter path before the NUL.
    if (path_has_nul(p)) {
      found.push_back(std::move(p));
      continue;
    }
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        const fs::file_status ls = it->symlink_status(lec);
        if (lec || fs::is_symlink(ls)) continue;
        stack.push_back(it->path());
      }
    } else if (fs::is_regular_file(st)) {
      if (accepted_extension(p, extensions)) found.push_back(std::move(p));
    }
  }
  for (auto& c : found) {
    std::error_code ec;
    fs::path abs = fs::absolute(c, ec);
    if (!ec) c = abs.lexically_normal();
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

AppResult<void> library_import_job(JobHandle& job, const LibraryService& lib,
                                   const std::vector<std::string>& paths) {
  job.report_progress(0.0, "library.scanning");
  const std::vector<fs::path> candidates = library_import_candidates(paths, library_accepted_extensions(lib));
  const std::size_t n = candidates.size();
  if (n == 0) return Err{app_error_new("library.noAudio")};
  std::uint64_t imported = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ZV_TRY(job.checkpoint());
    job.report_progress(static_cast<double>(i) / static_cast<double>(n), kReading);
    auto r = import_one(job, lib, candidates[i], i, n);
    if (r.ok()) {
      ++imported;
      continue;
    }
    if (r.error().code == "jobs.cancelled") return r;
    (void)job.log(LogLevel::Warn,
                  apperror_add_param_str(apperror_add_param_str(app_error_new("library.fileFailed"), "name",
                                                                path_text(candidates[i].filename())),
                                         "detail", failure_detail(r.error())));
  }
  if (imported == 0) return Err{apperror_add_param_u64(app_error_new("library.nothingImported"), "count", n)};
  (void)job.log(LogLevel::Info, apperror_add_param_u64(app_error_new("library.imported"), "count", imported));
  return Ok{};
}

JobTask library_import_job_spec(const LibraryService& lib, std::vector<std::string> paths) {
  JsonValue list = JsonValue::array();
  for (const auto& p : paths) list.push(JsonValue(p));
  JsonValue params = JsonValue::object();
  params.set("paths", std::move(list));
  JobTask task;
  task.kind = "library.import";
  task.params = std::move(params);
  task.pausable = true;
  task.body = [lib, paths = std::move(paths)](JobHandle& job) { return library_import_job(job, lib, paths); };
  return task;
}

std::optional<JobTask> library_import_job_from_params(const LibraryService& lib, const JsonValue& params) {
  const JsonValue* list = params.is_object() ? params.find("paths") : nullptr;
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& p : list->as_array()) {
    if (!p.is_string()) return std::nullopt;
    paths.push_back(p.as_string());
  }
  return library_import_job_spec(lib, std::move(paths));
}

}  // namespace zv
