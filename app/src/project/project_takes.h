// Takes left in a project's media folder that no document of the project lists: the program stopped
// before the take became a track (killed mid-take, a save that failed on a full disk, the recorder closed
// during a take). They are found when the project opens and offered to the user. Plain functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/project/document.h"

namespace zv {

// The track a take file stands for: "<base> (prise <n>)" for "<base> - prise <n>.wav", also with the
// " (<k>)" the recorder adds to a name already taken; nothing for any other name.
std::optional<std::string> project_take_track_name(std::string_view file_name);

// The take files directly in `folder`/media, regular files only (no link is followed), that none of
// `listed` names as a track source and that were written after `saved_file` (the project's last save: a
// take older than that was in the project and has been taken out). Oldest first, as "media/<name>".
std::vector<std::string> project_unlisted_takes(const std::filesystem::path& folder,
                                                const std::vector<const Document*>& listed,
                                                const std::filesystem::path& saved_file);

}  // namespace zv
