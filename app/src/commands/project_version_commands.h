// The commands over the open project's stored states: the recovery offer of an autosave and the versions.
#pragma once

#include "app/src/commands/project_context.h"

namespace zv::commands {

struct Call;

void cmd_project_recover(ProjectContext& ctx, Call& call);
void cmd_project_versions(ProjectContext& ctx, Call& call);
void cmd_project_version_create(ProjectContext& ctx, Call& call);
void cmd_project_version_restore(ProjectContext& ctx, Call& call);

}  // namespace zv::commands
