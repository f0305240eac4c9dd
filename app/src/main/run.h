// The path from the process entry to the event loop: the single-instance guard, the module scheme, the
// setup hook that builds Core, the command handler, and the exit hook.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/src/shell/app_handle.h"

namespace zv {

// Never returns: ends the process when the loop ends. `args` are the command-line arguments.
[[noreturn]] void run(const std::vector<std::string>& args);

// The setup hook: builds Core and manages it, then starts the background threads. The error's display
// text on failure.
std::optional<std::string> app_setup(const std::shared_ptr<shell::AppHandle>& app);

}  // namespace zv
