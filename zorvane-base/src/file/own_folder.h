// The folders the program keeps inside a folder the user can reach and fill (a project's "history" and
// "media"): what it writes into them, or packs and copies from them, stays inside only while the name is
// a folder itself. A link there (in a folder received, copied or scanned from elsewhere) would send the
// writes, or the packing, wherever it points, so it is refused where the folder is used, never followed.
// Any thread.
#pragma once

#include <filesystem>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Whether `folder` is there: false when nothing has the name, true for a folder. "io.error" {detail:
// "« <name> » n'est pas un dossier ordinaire"} for a link (to a folder or not) or any other kind of file,
// "io.error" {detail} when it cannot be examined.
AppResult<bool> own_folder_present(const std::filesystem::path& folder);

// The same, creating the folder (and its missing parents) when nothing has the name.
AppResult<void> own_folder_create(const std::filesystem::path& folder);

}  // namespace zv
