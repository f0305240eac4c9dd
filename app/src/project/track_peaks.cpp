#include "app/src/project/track_peaks.h"

#include <optional>

#include "app/src/library/library_peaks.h"
#include "app/src/library/library_service.h"
#include "app/src/project/project_service.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {

namespace {

// The peaks stored under a content hash, when they fit the frame count.
std::optional<std::vector<std::uint8_t>> stored_peaks(const LibraryService& lib, const std::string& sha256,
                                                      std::optional<std::uint64_t> frames) {
  if (sha256.empty()) return std::nullopt;
  // One byte per 512 frames: without a frame count, a day of audio at 384 kHz stays below the cap.
  const std::optional<std::uint64_t> want =
      frames ? std::optional(peak_count_for_frames(*frames)) : std::nullopt;
  auto bytes = user_file_read_small(library_peaks_cache_path(lib, sha256), want ? *want + 1 : 1ull << 30);
  if (!bytes.ok()) return std::nullopt;
  if (want && bytes.value().size() + 1 < *want) return std::nullopt;
  return std::vector<std::uint8_t>(bytes.value().begin(), bytes.value().end());
}

}  // namespace

AppResult<std::vector<std::uint8_t>> project_track_peaks(ProjectService& projects,
                                                         const LibraryService& library,
                                                         const std::string& track_id) {
  ZV_TRY_ASSIGN(const TrackSourceLookup t, project_track_source_lookup(projects, track_id));
  std::optional<std::uint64_t> frames;
  if (t.sample_rate > 0 && t.duration_ms >= 0)
    frames = static_cast<std::uint64_t>(
        static_cast<double>(t.duration_ms) * static_cast<double>(t.sample_rate) / 1000.0 + 0.5);
  if (auto bytes = stored_peaks(library, t.sha256, frames)) return std::move(*bytes);
  if (!t.path || !regular_file_exists(*t.path))
    return Err{apperror_add_param_str(app_error_new("library.missing"), "path", t.source_path)};
  // The file at the path may no longer hold the content the track records: the probe hashes what is
  // there and keeps its peaks under that hash, never under the track's.
  ZV_TRY_ASSIGN(const TrackProbe probe, media_probe_for_track(library, *t.path));
  if (auto bytes = stored_peaks(library, probe.sha256, std::nullopt)) return std::move(*bytes);
  return audio_file_peaks_cached(library, probe.sha256, *t.path, std::nullopt);
}

}  // namespace zv
