// Track sources from the library: a library file as it is recorded, a file on disk probed (hashed,
// decoded, its peaks written), and the two project edits built on them, each followed by the player.
// Command threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/project/document.h"
#include "app/src/project/project_view.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct FileSummary;
struct LibraryService;
struct Player;
struct ProjectService;

TrackSource track_source_of_file(const FileSummary& file);
// What a track records of the file at `path`, probed now (its path as the probe answers it).
AppResult<TrackSource> track_source_probe(const LibraryService& library, const std::filesystem::path& path);

// Appends one track per library file, named after it, in one step; every id is resolved first, so that
// a bad one changes nothing.
AppResult<ProjectView> project_add_library_files(ProjectService& projects, Player& player,
                                                 const LibraryService& library,
                                                 const std::vector<std::int64_t>& ids);
// Points a track at the file at `path` (made absolute first: a relative path would later be read
// against the project folder).
AppResult<ProjectView> project_relink_to_file(ProjectService& projects, Player& player,
                                              const LibraryService& library, const std::string& track_id,
                                              const std::filesystem::path& path, bool force);

}  // namespace zv
