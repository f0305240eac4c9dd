// The versions of the open project: listing them, adding a named one on request, and restoring one as
// an ordinary undoable change. The files themselves (format, naming, listing) are version_files.h's;
// nothing here ever deletes or rewrites one. Each operation locks the slot.
#pragma once

#include <string>
#include <vector>

#include "app/src/project/project_service.h"
#include "app/src/project/version_files.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Newest first. "project.notOpen".
AppResult<std::vector<VersionInfo>> project_list_versions(ProjectService& svc);

// A version of the document as it stands in memory (unsaved edits included), labelled with the trimmed
// label (none when empty); answers the list after it. The project's own state does not change.
// "project.invalid" {detail "label"} beyond 120 characters, checked before anything else;
// "project.notOpen"; the write's failures.
AppResult<std::vector<VersionInfo>> project_add_version(ProjectService& svc, const std::string& label);

// The stored document of version `id` (ASCII digits only) replaces the open one, keeping the open id and
// createdAt, as one undo step. Any failure to find or read it is "project.versionNotFound", without its
// cause. "project.notOpen".
AppResult<ProjectView> project_restore_version(ProjectService& svc, const std::string& id);

}  // namespace zv
