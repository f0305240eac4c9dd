// The loop tool's listening project: the file, then each of its stems once.
#include <utility>
#include <vector>

#include "app/src/library/library_service.h"
#include "app/src/listening/listening_projects.h"
#include "app/src/listening/listening_steps.h"
#include "app/src/listening/origins.h"
#include "app/src/project/library_tracks.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_player.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {

// The file is looked up before any project is opened, so an unknown id changes nothing. Its
// SHA-256 forms the origin key, so files with the same content share one project.
AppResult<ProjectView> loops_project(ListeningServices& s, std::int64_t file_id, const std::string& name,
                                     const TrackNames& names) {
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(s.library, file_id));
  ZV_TRY_ASSIGN(OpenedListening opened,
                listening_open_by_origin(s, listening_origin(kLoopsOrigin, file.sha256), name));
  ProjectView view = std::move(opened.view);
  // Only a new project receives the original; a reopened one is not given it again.
  if (opened.created) {
    ZV_TRY_ASSIGN(view, project_append_tracks(s.projects, {NewTrack{listening_track_name(names, "original"),
                                                                    track_source_of_file(file)}}));
  }

  ZV_TRY_ASSIGN(const auto stems, library_file_stems(s.library, file_id));
  std::vector<NewTrack> add;
  for (const auto& [stem, path] : stems) {
    bool present = false;
    // Stems are matched by path, so a renamed track still counts as present.
    for (const Track& t : view.document.tracks) present = present || path_eq(t.source.path, path);
    if (present) continue;
    // Every stem is probed before the append below, so one failed probe adds none of them.
    ZV_TRY_ASSIGN(TrackSource source, track_source_probe(s.library, path));
    add.push_back(NewTrack{listening_track_name(names, stem), std::move(source)});
  }
  // A reopened project with nothing to add is not saved again; a new one is saved even without
  // stems.
  if (!opened.created && add.empty()) return engine_sync_project_view(s.player, std::move(view));
  if (!add.empty()) ZV_TRY(project_append_tracks(s.projects, add));
  ZV_TRY_ASSIGN(view, listening_save(s.projects));
  return engine_sync_project_view(s.player, std::move(view));
}

}  // namespace zv
