// The library service: the folders where everything computed from a file's content is kept under the
// content's SHA-256, the store, the change notifier, FFmpeg and separated stems. A plain value: each job
// and command takes its own copy (folders copied, handles shared). No lock and no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/src/core/events.h"
#include "app/src/library/source.h"
#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobHandle;

// Runs FFmpeg from `source` into `dest` (FLAC, 24-bit, channels kept, level 5, cover kept when possible),
// through a partial file moved into place on success; progress is a fraction 0..1.
using FfmpegTranscoder = std::function<AppResult<void>(
    JobHandle& job, const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
    const std::filesystem::path& dest, const std::function<void(double)>& progress)>;

struct LibraryService {
  StoreHandle db;
  std::filesystem::path covers;   // data root / covers
  std::filesystem::path peaks;    // cache folder / peaks
  std::filesystem::path proxies;  // local application-data folder / proxies once start-up sets it
  std::filesystem::path chords;
  std::filesystem::path notes;
  std::filesystem::path music;
  std::optional<FfmpegLocator> ffmpeg;
  std::optional<StemsProvider> stems;
  ChangeNotifier notifier;
  SourceOpener open_source;    // the audio decoder
  FfmpegTranscoder transcode;  // the conversion subsystem's transcoder
};

// Creates no folder and cannot fail.
LibraryService library_new(StoreHandle db, const std::filesystem::path& data_root,
                           const std::filesystem::path& cache_dir, ChangeNotifier notifier);
LibraryService library_with_ffmpeg(LibraryService lib, std::filesystem::path proxies, FfmpegLocator locator,
                                   FfmpegTranscoder transcode = {});
LibraryService library_with_stems(LibraryService lib, StemsProvider provider);
LibraryService library_with_decoder(LibraryService lib, SourceOpener opener);

// The 9 base extensions, then the 17 FFmpeg-only ones while the locator answers a program. Asked anew
// at every call.
std::vector<std::string> library_accepted_extensions(const LibraryService& lib);

// The largest cover picture kept, a custom one or one embedded in a file (20 MiB): a larger one is
// refused by library_set_cover and left out by the import.
inline constexpr std::uint64_t kCoverMaxBytes = 20971520;

// "jpg", "gif", "png", "webp" by magic bytes, or nothing.
std::optional<std::string> image_extension_of(std::span<const std::uint8_t> bytes);
// The first regular file <stem>.jpg/.png/.webp/.gif in the folder, as text.
std::optional<std::string> cover_find_existing(const std::filesystem::path& folder, const std::string& stem);
// Removes the partial pictures (".part") a killed write left in the covers folder. Start-up only, before
// any writer runs: a partial file of a running write would go too.
void library_covers_sweep(const std::filesystem::path& folder);
// A custom cover follows its content to a new hash (the file retagged by another program): renamed, or
// removed when the new content already has a custom cover of its own, so that none is left orphaned.
void cover_follow_content(const std::filesystem::path& folder, const std::string& from,
                          const std::string& to);
// Deletes every <stem>.<ext> of the four picture extensions; the first failure other than absence.
AppResult<void> cover_delete_all(const std::filesystem::path& folder, const std::string& stem);

// Opens a path with the service's decoder ("app.notBuilt" when start-up set none), no further than
// `length` bytes of it when given.
AppResult<std::unique_ptr<LibrarySource>> library_open(const LibraryService& lib,
                                                       const std::filesystem::path& path,
                                                       OpenFallback fallback = OpenFallback::Use,
                                                       std::optional<std::uint64_t> length = std::nullopt);

struct TrackProbe {
  std::string path;
  std::string sha256;
  std::int64_t duration_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};
// Hashes and decodes a regular file, writes its peaks and answers what a project track records.
AppResult<TrackProbe> media_probe_for_track(const LibraryService& lib, const std::filesystem::path& path);

struct FileSummary {
  std::string name;
  std::string path;
  std::string sha256;
  std::int64_t duration_ms = 0;
  std::int64_t sample_rate = 0;
  std::int64_t channels = 0;
};
AppResult<FileSummary> library_file_summary(const LibraryService& lib, std::int64_t id);

struct ExistingPath {
  std::string path;
  double seconds = 0.0;
  std::string sha256 = {};  // the content `seconds` was measured from; "" when the row holds none
};
// The stored path when it is a regular file, else "library.missing" {path}.
AppResult<ExistingPath> library_existing_path(const LibraryService& lib, std::int64_t id);

struct SourcePath {
  std::string path;
  std::string sha256;
  std::string stem;  // "mix" for the file itself
};
AppResult<SourcePath> library_source_path(const LibraryService& lib, std::int64_t id,
                                          const std::optional<std::string>& stem);
AppResult<std::vector<std::pair<std::string, std::filesystem::path>>> library_file_stems(
    const LibraryService& lib, std::int64_t id);

// The FLAC proxy of the library file at that path (made absolute and normal first), or nothing.
std::optional<std::filesystem::path> library_proxy_for_path(const LibraryService& lib,
                                                            const std::string& path);

std::filesystem::path library_cache_json_path(const std::filesystem::path& folder, const std::string& sha256);

// Creates the folder, writes the bytes under a name unique to this writer next to the target, syncs,
// renames over the target and syncs the folder. Readers see the old or the new whole file.
AppResult<void> library_write_result_file(const std::filesystem::path& folder,
                                          const std::filesystem::path& target, std::string_view bytes);
// Same steps for any file the library keeps (covers, peaks).
AppResult<void> library_write_file_atomic(const std::filesystem::path& target,
                                          std::span<const std::uint8_t> bytes);

// True for a stem name that may reach a file name: ASCII letters, digits and '_' only.
bool library_stem_name_ok(std::string_view stem);

// Milliseconds, rounded half away from zero, saturating; NaN gives 0.
std::int64_t library_duration_ms(std::uint64_t frames, std::uint32_t rate);

// Why a decoding gave no frame. A file that declares a length, or whose decoding broke off, holds audio
// that does not decode: it is damaged ("audio.decodeFailed" with the decoder's words for unreadable
// data, or why it broke off), never silent; only one without either is "audio.unsupported" {detail:
// "aucun son"}.
AppError library_no_frames_error(const SourceInfo& info, const std::string& ended_early);

}  // namespace zv
