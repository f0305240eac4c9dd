// The project commands: the list, the open project's life (create, open, close, save, rename, duplicate,
// forget), its edits and their undo, its tracks and their peaks, and its load into the studio.
#pragma once

#include "app/src/commands/project_context.h"

namespace zv::commands {

struct Call;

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

}  // namespace zv::commands
