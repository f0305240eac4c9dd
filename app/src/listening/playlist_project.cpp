// The playlist tool's listening project: the newest render of a plan as one track, relinked when a newer
// render replaces it; the older renders go, but for the files other projects still name.
#include <filesystem>
#include <utility>

#include "app/src/listening/listening_projects.h"
#include "app/src/listening/listening_steps.h"
#include "app/src/listening/origins.h"
#include "app/src/playlist/playlist_storage.h"
#include "app/src/playlist/playlists_state.h"
#include "app/src/project/library_tracks.h"
#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_player.h"
#include "app/src/settings/settings.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

AppResult<ProjectView> playlist_project(ListeningServices& s, const std::string& id, const std::string& name,
                                        const std::string& track_name) {
  // The id becomes a folder name: checked before anything is read.
  if (!playlist_id_chars_ok(id)) return zv::Err{app_error_new("playlist.invalid")};
  ZV_TRY_ASSIGN(const auto render, playlist_read_render(s.playlists, id));
  if (!render) return zv::Err{app_error_new("playlist.notRendered")};

  ZV_TRY_ASSIGN(OpenedListening opened,
                listening_open_by_origin(s, listening_origin(kPlaylistOrigin, id), name));
  ProjectView view = std::move(opened.view);
  const fs::path mix = fs::path(render->dir) / "mix.wav";
  const fs::path plan_folder = s.playlists.dir / id;
  const Track* track = nullptr;
  for (const Track& t : view.document.tracks) {
    if (path_within(plan_folder, t.source.path)) {
      track = &t;
      break;
    }
  }
  if (track && path_eq(track->source.path, mix)) return engine_sync_project_view(s.player, std::move(view));
  ZV_TRY_ASSIGN(const TrackSource source, track_source_probe(s.library, mix));
  if (track) {
    ZV_TRY(project_relink_track(s.projects, track->id, source, true));
  } else {
    ZV_TRY(project_append_tracks(s.projects, {NewTrack{track_name, source}}));
  }
  ZV_TRY_ASSIGN(view, listening_save(s.projects));
  ZV_TRY_ASSIGN(view, engine_sync_project_view(s.player, std::move(view)));
  // Read once the project names the new mix: only the other projects' tracks keep an older one.
  playlist_prune_other_renders(
      s.playlists, id, render->dir,
      project_sources_within(s.projects, settings_projects_dir(s.settings), plan_folder));
  return view;
}

}  // namespace zv
