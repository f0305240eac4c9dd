// The separation's listening project: made once per separation and recorded in it.
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/src/listening/listening_projects.h"
#include "app/src/listening/listening_steps.h"
#include "app/src/project/library_tracks.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_player.h"
#include "app/src/project/project_service.h"
#include "app/src/separation/results.h"
#include "app/src/separation/separation_records.h"
#include "app/src/settings/settings.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// A recorded folder serves only while it still holds a project: anything else there makes a new one.
bool holds_project(ProjectService& projects, const std::optional<std::string>& folder) {
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return false;
  return project_load_document(projects, *folder).ok();
}

}  // namespace

AppResult<ProjectView> separation_project(ListeningServices& s, const std::string& dir,
                                          const std::string& name, const TrackNames& names) {
  ZV_TRY_ASSIGN(const Separation sep, separation_find(s.separations, dir));
  if (holds_project(s.projects, sep.project)) return project_switch_open(s.projects, s.player, *sep.project);

  // Every track is probed before anything is created. Whether the original leads is decided once, here:
  // were the source looked at again later, a file that came or went meanwhile would put the mute on a
  // stem.
  std::vector<NewTrack> tracks;
  const bool with_original = !sep.source_path.empty() && regular_file_exists(sep.source_path);
  if (with_original) {
    ZV_TRY_ASSIGN(TrackSource source, track_source_probe(s.library, sep.source_path));
    tracks.push_back(NewTrack{listening_track_name(names, "original"), std::move(source)});
  }
  std::vector<std::string> stems = sep.stems;
  stems_sort_for_project(stems);
  for (const std::string& stem : stems) {
    const fs::path file = fs::path(sep.dir) / (stem + ".wav");
    // A stem gone since the result was read: the result no longer is one.
    if (!regular_file_exists(file)) return zv::Err{app_error_new("ai.separationMissing")};
    ZV_TRY_ASSIGN(TrackSource source, track_source_probe(s.library, file));
    tracks.push_back(NewTrack{listening_track_name(names, stem), std::move(source)});
  }

  ZV_TRY(project_switch_create(s.projects, s.player, settings_projects_dir(s.settings), name, std::nullopt));
  ZV_TRY_ASSIGN(ProjectView view, project_append_tracks(s.projects, tracks));
  if (with_original && !view.document.tracks.empty()) {
    Document doc = view.document;
    doc.tracks.front().mute = true;
    ZV_TRY(project_apply_document(s.projects, std::move(doc), std::nullopt));
  }
  ZV_TRY_ASSIGN(view, listening_save(s.projects));
  ZV_TRY(separation_set_project(s.separations, sep.dir, view.path));
  return engine_sync_project_view(s.player, std::move(view));
}

}  // namespace zv
