// The library service: its record and builders, the decoder entry, the atomic writes every library file
// goes through, the media probe and the row, stem and proxy lookups. Covers and peaks have files of their
// own (covers.cpp, library_peaks.cpp); the content hash is the base library's sha256_file.
#include "app/src/library/library_service.h"

#include <system_error>

#include "app/src/core/storage_info.h"
#include "app/src/library/imported_file.h"
#include "app/src/library/library_peaks.h"
#include "app/src/store/library_files.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// The library's temporary files keep the ending they always had, so that what a killed writer leaves
// behind is recognisable.
constexpr std::string_view kTemporarySuffix = ".part";

}  // namespace

// Sets the store, the folders and the notifier only; the decoder, stems and ffmpeg hooks come from
// the library_with_ functions. Peaks go under the cache folder, everything else under the data
// folder. No folder is created here: the functions that write create theirs when needed.
LibraryService library_new(StoreHandle db, const fs::path& data_root, const fs::path& cache_dir,
                           ChangeNotifier notifier) {
  LibraryService lib;
  lib.db = std::move(db);
  lib.covers = data_root / "covers";
  lib.peaks = cache_dir / kCachePeaksFolder;
  lib.proxies = data_root / "proxies";
  lib.chords = data_root / "chords";
  lib.notes = data_root / "notes";
  lib.music = data_root / "music";
  lib.notifier = std::move(notifier);
  return lib;
}

// Takes the service by value and hands it back, so calls can be chained on the result of
// library_new. The proxies folder given here replaces the one library_new chose, and
// library_proxy_for_path then searches this one.
LibraryService library_with_ffmpeg(LibraryService lib, fs::path proxies, FfmpegLocator locator,
                                   FfmpegTranscoder transcode) {
  lib.proxies = std::move(proxies);
  lib.ffmpeg = std::move(locator);
  lib.transcode = std::move(transcode);
  return lib;
}

LibraryService library_with_stems(LibraryService lib, StemsProvider provider) {
  lib.stems = std::move(provider);
  return lib;
}

LibraryService library_with_decoder(LibraryService lib, SourceOpener opener) {
  lib.open_source = std::move(opener);
  return lib;
}

std::vector<std::string> library_accepted_extensions(const LibraryService& lib) {
  std::vector<std::string> out = {"mp3", "wav", "flac", "aac", "ogg", "oga", "m4a", "aif", "aiff"};
  // The holder, then the callable in it, then its answer: this order keeps an empty one from being
  // called. The locator is asked on every call, so the list follows its current answer.
  if (lib.ffmpeg && *lib.ffmpeg && (*lib.ffmpeg)()) {
    for (const char* e : {"opus", "wma", "webm", "mka", "ape", "wv", "ac3", "mp2", "amr", "caf", "m4b", "tta",
                          "mpc", "aifc", "w64", "au", "mp4"})
      out.emplace_back(e);
  }
  return out;
}

AppResult<std::unique_ptr<LibrarySource>> library_open(const LibraryService& lib, const fs::path& path,
                                                       OpenFallback fallback,
                                                       std::optional<std::uint64_t> length) {
  // Tested before the call so that a service that never went through library_with_decoder reports
  // an error to its caller instead of calling an empty opener.
  if (!lib.open_source)
    return Err{apperror_add_param_str(app_error_new("app.notBuilt"), "detail", "aucun décodeur audio")};
  return lib.open_source(path, fallback, length);
}

AppResult<void> library_write_file_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return file_write_atomic(target, bytes, kTemporarySuffix);
}

// Creates the folder with its parents first; one that already exists is no error. The target is
// used as given and is not checked to lie inside the folder.
AppResult<void> library_write_result_file(const fs::path& folder, const fs::path& target,
                                          std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{apperror_from_io(ec)};
  return library_write_file_atomic(
      target,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// For a decoding that gave no frames. The decoder's own reason wins; next, a source that announced
// frames, say 44100, counts as broken data; one that announced zero or an unknown length is
// reported as holding no sound.
AppError library_no_frames_error(const SourceInfo& info, const std::string& ended_early) {
  if (!ended_early.empty()) return app_error_new("audio.decodeFailed", ended_early);
  if (info.frames && *info.frames > 0)
    return app_error_new("audio.decodeFailed", audio::source_invalid_data_detail());
  return app_error_new("audio.unsupported", "aucun son");
}

// Rounded to the nearest millisecond: 1000 frames at 44100 Hz are 22.68 ms and give 23. The rate
// must not be zero.
std::int64_t library_duration_ms(std::uint64_t frames, std::uint32_t rate) {
  const double ms = static_cast<double>(frames) / static_cast<double>(rate) * 1000.0;
  return sat_cast<std::int64_t>(round_half_away(ms));
}

AppResult<TrackProbe> media_probe_for_track(const LibraryService& lib, const fs::path& path) {
  // What is not a regular file (a FIFO, a device) is refused before reading. The hash, the length and the
  // peaks are of one content: the decoding stops where the hash did, and a file written, cut or replaced
  // before the decoding ends is refused as changed, as an import does.
  ZV_TRY_ASSIGN(const ImportedFile file, imported_file_open(path));
  ZV_TRY_ASSIGN(std::string sha, sha256_user_file(file.file, nullptr));
  ZV_TRY_ASSIGN(auto source, library_open(lib, path, OpenFallback::Skip, file.file.size()));
  const SourceInfo info = source->info();
  // The result is kept unopened until the file has been checked, so a file that changed during
  // decoding is reported as changed and not as a decoding error. The early-end text has to be read
  // before the reset destroys the source.
  auto decoding = audio_decode_with_peaks(*source, nullptr, nullptr);
  const std::string ended_early = source->ended_early();
  source.reset();
  ZV_TRY(imported_file_unchanged(file, path));
  ZV_TRY_ASSIGN(DecodedPeaks decoded, std::move(decoding));
  // Comes before the write, so content without any decoded frame leaves no peaks file in the
  // cache.
  if (decoded.frames == 0) return Err{library_no_frames_error(info, ended_early)};
  // Stored under the content hash: a later audio_file_peaks_cached with that key can serve them
  // without decoding again.
  ZV_TRY(library_write_peaks(lib, sha, decoded.peaks));
  TrackProbe p;
  p.path = path_text(path);
  p.sha256 = std::move(sha);
  p.duration_ms = library_duration_ms(decoded.frames, info.sample_rate);
  p.sample_rate = info.sample_rate;
  p.channels = info.channels;
  return p;
}

AppResult<FileSummary> library_file_summary(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(FileSource row, library_file_source(*lib.db, id));
  FileSummary s;
  if (row.title) {
    s.name = *row.title;
  } else {
    // Without a title the file name minus its last ending serves: "/music/a.b.mp3" gives "a.b".
    // This must run before the path is moved out of the row below.
    s.name = path_text(fs::path(row.path).stem());
  }
  s.path = std::move(row.path);
  s.sha256 = std::move(row.sha256);
  s.duration_ms = row.duration_ms;
  s.sample_rate = row.sample_rate;
  s.channels = row.channels;
  return s;
}

// A row can outlive its file, so the disk is checked on each call. The answer holds for that
// moment only; opening the file can still fail later.
AppResult<ExistingPath> library_existing_path(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(FilePathDuration row, library_file_path_duration(*lib.db, id));
  if (!regular_file_exists(row.path))
    return Err{apperror_add_param_str(app_error_new("library.missing"), "path", row.path)};
  // Stored milliseconds become seconds: 1500 gives 1.5.
  return ExistingPath{row.path, static_cast<double>(row.duration_ms) / 1000.0, row.sha256};
}

// ASCII letters, digits and underscore only, so dots and slashes are refused whatever the locale.
// An empty name passes, and library_source_path then still needs an equal name from the provider.
bool library_stem_name_ok(std::string_view stem) {
  for (char c : stem) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

AppResult<SourcePath> library_source_path(const LibraryService& lib, std::int64_t id,
                                          const std::optional<std::string>& stem) {
  // Read before the stem is looked at, so an unknown id fails with the store's error in both
  // cases.
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  if (!stem) {
    ZV_TRY_ASSIGN(ExistingPath p, library_existing_path(lib, id));
    return SourcePath{std::move(p.path), std::move(sha), "mix"};
  }
  // The stem name goes into cache file names: refuse anything that could leave its folder.
  auto missing = [&] {
    // One error for a refused name, an absent provider and a stem the provider does not list.
    return Err{apperror_add_param_str(app_error_new("library.stemMissing"), "stem", *stem)};
  };
  if (!library_stem_name_ok(*stem) || !lib.stems || !*lib.stems) return missing();
  for (auto& [name, path] : (*lib.stems)(sha)) {
    // The path is the provider's own; the requested name is only compared with the names it lists.
    if (name == *stem) return SourcePath{path_text(path), std::move(sha), name};
  }
  return missing();
}

AppResult<std::vector<std::pair<std::string, fs::path>>> library_file_stems(const LibraryService& lib,
                                                                            std::int64_t id) {
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  // No provider means an empty list here, whereas library_source_path treats it as an error.
  if (!lib.stems || !*lib.stems) return std::vector<std::pair<std::string, fs::path>>{};
  return (*lib.stems)(sha);
}

// Every failure, from an unknown path to an absent proxy file, gives nothing, so callers cannot
// tell them apart.
std::optional<fs::path> library_proxy_for_path(const LibraryService& lib, const std::string& path) {
  std::error_code ec;
  fs::path normal = fs::absolute(fs::path(path), ec);
  if (ec) normal = fs::path(path);
  // Works on the text alone: "/music/x/../a.mp3" becomes "/music/a.mp3", and symbolic links are
  // not followed.
  normal = normal.lexically_normal();
  auto sha = library_sha256_by_path(*lib.db, normal.string());
  if (!sha.ok()) return std::nullopt;
  // Named after the content hash, so library files with the same content share one proxy.
  fs::path proxy = lib.proxies / (sha.value() + ".flac");
  if (!regular_file_exists(proxy)) return std::nullopt;
  return proxy;
}

// Only joins the names; nothing is created or checked on disk.
fs::path library_cache_json_path(const fs::path& folder, const std::string& sha256) {
  return folder / (sha256 + ".json");
}

}  // namespace zv
