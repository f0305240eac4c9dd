/*
 * Fills the shell's test seams from environment variables, where an empty variable counts as
 * unset, and stops at the first one that cannot be set up.
 */
#include "app/src/shell/test_hooks.h"

#include <cstdlib>

#include "app/src/shell/dialog_script.h"
#include "app/src/shell/ipc_log.h"

namespace zv::shell {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::optional<std::string> test_hooks_from_environment(ShellHooks& hooks) {
  if (const std::string path = env("ZORVANE_IPC_LOG"); !path.empty()) {
    auto log = IpcLog::open(path);
    if (!log.ok()) return log.error();
    hooks.ipc_log = std::move(log).value();
  }
  if (const std::string script = env("ZORVANE_DIALOG_SCRIPT"); !script.empty()) {
    auto dialogs = scripted_dialogs(script, env("ZORVANE_DIALOG_LOG"));
    if (!dialogs.ok()) return dialogs.error();
    hooks.dialogs = std::move(dialogs).value();
  }
  // Just the exact text "1" turns this on; "true" leaves it off.
  hooks.hold_setup = env("ZORVANE_TEST_HOLD_SETUP") == "1";
  return std::nullopt;
}

}  // namespace zv::shell
