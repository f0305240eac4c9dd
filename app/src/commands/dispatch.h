// The one entry of IPC commands: matches the name exactly, then runs the command inline (direct and
// sync shapes) or as a task of the shared runtime (async), reading Core (the command contexts main
// manages beside it) before the arguments.
#pragma once

#include <string>
#include <string_view>

#include "app/src/shell/ipc.h"

namespace zv::commands {

// Called on the thread that delivers requests. False: not one of our commands (the request is left
// unanswered for the shell to answer "Command <name> not found").
bool command_dispatch(shell::CommandRequest& request);

// The state error text of a command that reads Core before it is managed.
std::string state_not_managed_text(std::string_view command);

}  // namespace zv::commands
