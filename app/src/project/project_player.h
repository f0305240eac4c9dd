// The open project as the player follows it: the push of a changed project into the engine, and the
// steps that read or release what the player holds of it (save with the transport, close, studio load).
// Command threads; each step is one call of the project service, which takes its own lock.
#pragma once

#include "app/src/project/project_view.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct Player;
struct ProjectService;

// Follows a changed open project in the player; the engine's error is the answer while the change stays
// made, otherwise the view. A failed change is answered as it is.
AppResult<ProjectView> engine_sync_project_view(Player& player, AppResult<ProjectView> view);

// Saves the open project with the transport where the player left it, when the player holds it.
AppResult<ProjectView> project_save_with_transport(ProjectService& projects, const Player& player);
// Closes the open project ("project.unsaved" {name} unless `discard`); the player lets go of it once it
// is closed.
AppResult<void> project_close_for_player(ProjectService& projects, Player& player, bool discard);
// Loads the open project into the player at its playhead and loop. "project.notOpen".
AppResult<void> project_studio_load(ProjectService& projects, Player& player, bool autoplay);

}  // namespace zv
