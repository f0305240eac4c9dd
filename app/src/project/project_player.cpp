/*
 * Joins the project service to the player without holding the slot's lock across player calls.
 * Each step takes a copied view or a path from the service, then hands it to the player, or the
 * reverse for a save.
 */
#include "app/src/project/project_player.h"

#include <optional>

#include "app/src/player/player_project.h"
#include "app/src/project/project_service.h"

namespace zv {

AppResult<ProjectView> engine_sync_project_view(Player& player, AppResult<ProjectView> view) {
  if (!view.ok()) return view;
  ZV_TRY(player_sync_project(player, project_playback(view.value())));
  return view;
}

AppResult<ProjectView> project_save_with_transport(ProjectService& projects, const Player& player) {
  std::optional<TransportSnapshot> transport;
  if (auto view = project_current_view(projects)) transport = player_project_position(player, view->path);
  return project_save_current(projects, transport);
}

AppResult<void> project_close_for_player(ProjectService& projects, Player& player, bool discard) {
  // A refused or failed close returns here, so the player keeps a project that is still open.
  ZV_TRY_ASSIGN(const std::optional<std::string> closed, project_close_current(projects, discard));
  if (closed) player_unload_project(player, *closed);
  return Ok{};
}

AppResult<void> project_studio_load(ProjectService& projects, Player& player, bool autoplay) {
  auto view = project_current_view(projects);
  if (!view) return zv::Err{app_error_new("project.notOpen")};
  // `d` refers into the local view, a copy, so edits made meanwhile cannot change it during the
  // load.
  const Document& d = view->document;
  return player_load_project(player, project_playback(*view), autoplay, d.playhead, d.looped);
}

}  // namespace zv
