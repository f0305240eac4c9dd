/*
 * Answers read-only questions about one library file by its id, from the store and from the result
 * files kept under the content's hash. Each lookup first turns the id into a hash or a path, and a
 * failure there is passed on as an error. Peaks then go through one cached routine, while reports
 * go through one shared reader that turns a bad file into an empty answer. Nothing is kept between
 * calls.
 */
#include "app/src/library/lookups.h"

#include "app/src/library/library_peaks.h"
#include "app/src/store/library_files.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"

namespace zv {
namespace fs = std::filesystem;

std::optional<std::string> library_read_report_text(const fs::path& path) {
  // Far above any report the analyses write; a larger file is not one of ours.
  constexpr std::size_t kLimit = 256u << 20;
  auto file = user_file_open(path);
  // The size is checked before anything is read, so an oversized file costs no memory; the read
  // below still carries the same limit.
  if (!file.ok() || file.value().size() > kLimit) return std::nullopt;
  auto bytes = user_file_read_all(file.value(), kLimit);
  if (!bytes.ok() || !bytes.value()) return std::nullopt;
  return std::string(bytes.value()->begin(), bytes.value()->end());
}

AppResult<std::vector<std::uint8_t>> library_file_peaks(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(FileSource row, library_file_source(*lib.db, id));
  // The row's duration and rate give the frame count to within a few frames: enough to tell a whole
  // peak file from a truncated one.
  std::optional<std::uint64_t> frames;
  // For example 1001 ms at 44100 Hz gives 44144.1, and the added 0.5 makes the cast round to
  // nearest: 44144. A row without a rate leaves the count empty, so no length is claimed.
  if (row.sample_rate > 0 && row.duration_ms >= 0)
    frames = static_cast<std::uint64_t>(
        static_cast<double>(row.duration_ms) * static_cast<double>(row.sample_rate) / 1000.0 + 0.5);
  // The store answers only a well-formed content hash, which names the cache file.
  if (regular_file_exists(library_peaks_cache_path(lib, row.sha256))) {
    // With a peak file present the stored path is taken unchecked, so the peaks can still be asked
    // for when the audio itself is gone.
    ZV_TRY_ASSIGN(FilePathDuration pd, library_file_path_duration(*lib.db, id));
    return audio_file_peaks_cached(lib, row.sha256, pd.path, frames);
  }
  // Without a peak file the audio has to be decoded, so a missing file is answered as
  // "library.missing" here.
  ZV_TRY_ASSIGN(ExistingPath p, library_existing_path(lib, id));
  return audio_file_peaks_cached(lib, row.sha256, p.path, frames);
}

AppResult<std::vector<std::uint8_t>> library_stem_peaks(const LibraryService& lib, std::int64_t id,
                                                        const std::string& stem) {
  ZV_TRY_ASSIGN(SourcePath src, library_source_path(lib, id, stem));
  // The stem's declared length, read from its header, checks a cached file.
  std::optional<std::uint64_t> frames;
  // A stem that does not open is no error at this point: the count just stays empty.
  if (auto opened = library_open(lib, src.path); opened.ok()) frames = opened.value()->info().frames;
  // The key joins hash and stem, as in "<sha>.vocals", which keeps a stem's peaks apart from those
  // of the whole file.
  return audio_file_peaks_cached(lib, src.sha256 + "." + src.stem, src.path, frames);
}

namespace {

template <typename T, typename Read>
std::optional<T> read_report(const fs::path& path, std::uint32_t format, Read&& read) {
  auto text = library_read_report_text(path);
  if (!text) return std::nullopt;
  auto parsed = read(*text);
  // The format must match exactly: an older or newer report counts as never computed.
  if (!parsed.ok() || parsed.value().format != format) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

AppResult<std::optional<ChordChart>> library_chord_chart(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  return read_report<ChordChart>(library_cache_json_path(lib.chords, sha), kChordChartFormat,
                                 chord_chart_from_json);
}

AppResult<std::optional<MusicReport>> library_music_report(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  return read_report<MusicReport>(library_cache_json_path(lib.music, sha), kMusicReportFormat,
                                  music_report_from_json);
}

AppResult<std::optional<NoteChart>> library_note_chart(const LibraryService& lib, std::int64_t id,
                                                       const std::optional<std::string>& stem) {
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  const std::string name = stem.value_or("mix");
  // The name becomes part of a file name below, so one like "../x" is answered with nothing before
  // any path is built.
  if (!library_stem_name_ok(name)) return std::optional<NoteChart>{};
  return read_report<NoteChart>(lib.notes / (sha + "." + name + ".json"), kNoteChartFormat,
                                note_chart_from_json);
}

AppResult<std::vector<std::string>> library_stem_names(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(auto stems, library_file_stems(lib, id));
  std::vector<std::string> names;
  for (auto& s : stems) names.push_back(std::move(s.first));
  return names;
}

AppResult<std::vector<Play>> library_play_history(const LibraryService& lib, std::int64_t limit) {
  return library_recent_plays(*lib.db, limit);
}

}  // namespace zv
