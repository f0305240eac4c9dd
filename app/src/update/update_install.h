// Starting the held package's installer, then ending the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/src/update/pending_update.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::update {

struct InstallExit {
  // The program's own arguments, passed on after "--passive".
  std::vector<std::string> args;
  // Once the installer has started: what must be done before the process ends (the open project's
  // autosave and its lock; the database made whole), then the end itself (exit status 0, no destructors).
  std::function<void()> before_exit;
  std::function<void()> exit_now;
};

// Takes the package (the slot is empty afterwards, whatever follows), verifies it again from its file,
// writes its installer with mode 0700 into a new private temporary folder, starts it in a session of its
// own with ZORVANE_UPDATE_PID set and removes the folder, whether the start succeeded or not. Returns only on
// failure: "update.notReady" when nothing was held, "update.failed" {detail} otherwise.
AppError update_install_pending(PendingUpdateSlot& slot, const InstallExit& exit);

// The program's own arguments (after its name), read from /proc/self/cmdline.
std::vector<std::string> update_own_arguments();

}  // namespace zv::update
