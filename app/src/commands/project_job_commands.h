// The project commands that start jobs: archive export and import, the mix render and the per-track
// render. Each checks what it must, builds the task with the project area's builder and queues it,
// answering the new job's id. Beside them, the reveal of the file a finished mix render wrote.
#pragma once

#include "app/src/commands/project_context.h"

namespace zv::commands {

struct Call;

void cmd_project_export(ProjectContext& ctx, Call& call);
void cmd_project_import(ProjectContext& ctx, Call& call);
void cmd_project_render(ProjectContext& ctx, Call& call);
void cmd_project_render_reveal(ProjectContext& ctx, Call& call);
void cmd_project_render_tracks(ProjectContext& ctx, Call& call);

}  // namespace zv::commands
