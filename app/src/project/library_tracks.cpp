/*
 * Builds track sources from library records or from a fresh probe of a file, and passes them to
 * the project edits. Both edits gather everything that can fail in the library first, then change
 * the project, then hand the outcome to engine_sync_project_view so that the player follows.
 */
#include "app/src/project/library_tracks.h"

#include <utility>

#include "app/src/library/library_service.h"
#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_player.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

// Copies what the library recorded; the file itself is not looked at here.
TrackSource track_source_of_file(const FileSummary& file) {
  return TrackSource{file.path, file.sha256, file.duration_ms, file.sample_rate, file.channels};
}

AppResult<TrackSource> track_source_probe(const LibraryService& library, const fs::path& path) {
  ZV_TRY_ASSIGN(TrackProbe p, media_probe_for_track(library, path));
  return TrackSource{std::move(p.path), std::move(p.sha256), p.duration_ms, p.sample_rate, p.channels};
}

AppResult<ProjectView> project_add_library_files(ProjectService& projects, Player& player,
                                                 const LibraryService& library,
                                                 const std::vector<std::int64_t>& ids) {
  std::vector<NewTrack> items;
  items.reserve(ids.size());
  for (std::int64_t id : ids) {
    ZV_TRY_ASSIGN(FileSummary f, library_file_summary(library, id));
    // The source is built before the name is moved out of the summary on the next line.
    TrackSource source = track_source_of_file(f);
    items.push_back(NewTrack{std::move(f.name), std::move(source)});
  }
  return engine_sync_project_view(player, project_append_tracks(projects, items));
}

AppResult<ProjectView> project_relink_to_file(ProjectService& projects, Player& player,
                                              const LibraryService& library, const std::string& track_id,
                                              const fs::path& path, bool force) {
  ZV_TRY_ASSIGN(const fs::path file, path_normalize_absolute(path));
  // The probe ends before project_relink_track takes the slot's lock, and a failed probe leaves
  // the project untouched.
  ZV_TRY_ASSIGN(const TrackSource source, track_source_probe(library, file));
  // Without force, a probed hash that differs from the track's is refused there with
  // "project.relinkMismatch".
  return engine_sync_project_view(player, project_relink_track(projects, track_id, source, force));
}

}  // namespace zv
