// Test builds only: dialogs answered from a script instead of a person. ZORVANE_DIALOG_SCRIPT names a JSON
// file {"open": [answers...], "save": [...], "message": [...]}; each dialog takes the next answer of its
// kind. An empty queue or an answer that does not fit the dialog (a list for a single open, a label that is
// not one of the buttons) fails the call loudly. ZORVANE_DIALOG_LOG names a file that gets one JSON line
// per dialog: {"kind", "args", "answer"} or {"kind", "args", "error"}.
#pragma once

#include <memory>
#include <string>

#include "app/src/shell/dialogs.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::shell {

// Reads the script (and opens the log, when `log_path` is not empty). A file that cannot be read or
// parsed is an error naming it.
zv::Result<std::shared_ptr<DialogService>, std::string> scripted_dialogs(const std::string& script_path,
                                                                         const std::string& log_path);

}  // namespace zv::shell
