// The two short operations on an installed module that run without a job: rollback to the kept
// previous version, and uninstall with the module's folder and downloads. Both refuse while an install
// of the module is queued, running or paused. Any thread (a command's task).
#pragma once

#include <string>

#include "app/src/modules/module_manager.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {
class JobManager;
}

namespace zv::modules {

// Makes the previous version current again once its folder re-verifies and it fits; the current one
// becomes the previous. Nothing moves on disk. Errors: "modules.busy", "modules.notInstalled" {id},
// "modules.noPrevious", "modules.<code>" of the re-verification, the compatibility errors, the store's.
AppResult<void> module_rollback_body(JobManager& jobs, ModuleManager& m, const std::string& id);

// Removes the store row, the entry, the folder `<id>` and the downloads `<id>-<version>.zmod`; the
// module's stored data stay. Errors: "modules.busy", "modules.notInstalled" {id}, "modules.requiredBy"
// {module} for the first sound installed module (in id order) that depends on it, the store's.
AppResult<void> module_uninstall_body(JobManager& jobs, ModuleManager& m, const std::string& id);

// Whether a file name of `.downloads` is a download of the module: "<id>-<version>.zmod" with a version
// that parses, so that "foo" never claims "foo-bar-2.0.0.zmod".
bool module_download_name_of(std::string_view file_name, std::string_view id);

}  // namespace zv::modules
