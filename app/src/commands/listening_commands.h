// The listening project commands: each opens (or makes) the project that holds a tool's source file and
// its outputs as tracks, and answers its view.
#pragma once

#include "app/src/listening/listening_projects.h"

namespace zv::commands {

struct Call;

// The listening area's services, as they are.
using ListeningContext = ListeningServices;

void cmd_project_open_origin(ListeningContext& ctx, Call& call);
void cmd_repair_project(ListeningContext& ctx, Call& call);
void cmd_loops_project(ListeningContext& ctx, Call& call);
void cmd_playlist_project(ListeningContext& ctx, Call& call);
void cmd_ai_separation_project(ListeningContext& ctx, Call& call);

}  // namespace zv::commands
