// Test builds only: the seams a test asks for through the environment, read once at start-up.
//   ZORVANE_IPC_LOG        a file that gets one JSON line per request of a page (ipc_log.h)
//   ZORVANE_DIALOG_SCRIPT  dialogs answered from a script (dialog_script.h), logged to ZORVANE_DIALOG_LOG
//   ZORVANE_TEST_HOLD_SETUP=1  headless: requests are served before the set-up until {"shell":"setup"}
#pragma once

#include <optional>
#include <string>

#include "app/src/shell/headless.h"

namespace zv::shell {

// Fills the hooks' seams; the error text when a named file cannot be used (the program then stops: a
// test that asked for a seam must not run without it).
std::optional<std::string> test_hooks_from_environment(ShellHooks& hooks);

}  // namespace zv::shell
