// The project commands, and the two small steps other commands share with them: the projects folder of
// the settings and the push of a changed project into the engine.
#pragma once

#include <filesystem>

#include "app/src/core/app_error.h"
#include "app/src/project/project_view.h"

namespace zv {
class JobManager;
struct LibraryService;
struct Player;
struct ProjectService;
struct SettingsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct ProjectContext {
  ProjectService& projects;  // the one open project
  Player& player;
  const LibraryService& library;  // track sources and their peaks
  const SettingsState& settings;  // the projects folder
  JobManager& jobs;               // where export, import and the renders queue their task
};

// A copy of the projectsDir setting.
std::filesystem::path settings_projects_dir(const SettingsState& settings);
// Follows a changed open project in the player; the engine's error is the answer while the change stays
// made, otherwise the view.
AppResult<ProjectView> engine_sync_project_view(Player& player, ProjectView view);

void cmd_projects_list(ProjectContext& ctx, Call& call);
void cmd_project_create(ProjectContext& ctx, Call& call);
void cmd_project_open(ProjectContext& ctx, Call& call);
void cmd_project_close(ProjectContext& ctx, Call& call);
void cmd_project_save(ProjectContext& ctx, Call& call);
void cmd_project_current(ProjectContext& ctx, Call& call);
void cmd_project_apply(ProjectContext& ctx, Call& call);
void cmd_project_undo(ProjectContext& ctx, Call& call);
void cmd_project_redo(ProjectContext& ctx, Call& call);
void cmd_project_rename(ProjectContext& ctx, Call& call);
void cmd_project_duplicate(ProjectContext& ctx, Call& call);
void cmd_project_relink(ProjectContext& ctx, Call& call);
void cmd_project_add_tracks(ProjectContext& ctx, Call& call);
void cmd_project_track_peaks(ProjectContext& ctx, Call& call);
void cmd_project_forget(ProjectContext& ctx, Call& call);
void cmd_studio_load(ProjectContext& ctx, Call& call);
void cmd_project_recover(ProjectContext& ctx, Call& call);
void cmd_project_versions(ProjectContext& ctx, Call& call);
void cmd_project_version_create(ProjectContext& ctx, Call& call);
void cmd_project_version_restore(ProjectContext& ctx, Call& call);

}  // namespace zv::commands
