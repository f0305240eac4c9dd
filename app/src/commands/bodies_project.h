// The project command bodies, and the two small steps other commands share with them: the projects folder
// of the settings and the push of a changed project into the engine.
#pragma once

#include <filesystem>

#include "app/src/core/app_error.h"
#include "app/src/project/project_view.h"

namespace zv {
struct Core;
}

namespace zv::commands {

struct Call;

// A copy of the projectsDir setting.
std::filesystem::path settings_projects_dir(const Core& core);
// Follows a changed open project in the player; the engine's error is the answer while the change stays
// made, otherwise the view.
AppResult<ProjectView> engine_sync_project_view(Core& core, ProjectView view);

void cmd_projects_list(Call& call);
void cmd_project_create(Call& call);
void cmd_project_open(Call& call);
void cmd_project_close(Call& call);
void cmd_project_save(Call& call);
void cmd_project_current(Call& call);
void cmd_project_apply(Call& call);
void cmd_project_undo(Call& call);
void cmd_project_redo(Call& call);
void cmd_project_rename(Call& call);
void cmd_project_duplicate(Call& call);
void cmd_project_relink(Call& call);
void cmd_project_add_tracks(Call& call);
void cmd_project_track_peaks(Call& call);
void cmd_project_forget(Call& call);
void cmd_studio_load(Call& call);

}  // namespace zv::commands
