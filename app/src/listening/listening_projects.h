// Listening projects: ordinary projects that hold a tool's source file and its outputs as tracks, found
// again by the origin key their document carries, so that asking again reopens the same project and
// refreshes it with the newest output instead of making a new one. Each answers the project's view,
// followed by the player.
//
// Each step is one call of a service, which takes its own lock: another command may change or close the
// open project between two steps, so a step that needs it reads it again. A step that fails is the
// answer; what the steps before it did stays done. Command threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/src/project/project_view.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct AiState;
struct LibraryService;
struct Player;
struct PlaylistsState;
struct ProjectService;
struct RepairsState;
struct SettingsState;

struct ListeningServices {
  ProjectService& projects;  // every change of the listening project goes through it
  Player& player;
  const LibraryService& library;  // the source files, the probes of outputs, the stems
  const SettingsState& settings;  // the projects folder
  const RepairsState& repairs;
  const PlaylistsState& playlists;
  const AiState& separations;  // the separation results and the project each records
};

// Track names by role ("original", "repaired", a stem's name ...), as the page words them; a role it
// leaves out is named by its key.
using TrackNames = std::map<std::string, std::string>;

// The project of `origin`, opened; else a new one holding the library files `ids` (every id resolved
// before anything is created).
AppResult<ProjectView> origin_project(ListeningServices& s, const std::string& origin,
                                      const std::string& name, const std::vector<std::int64_t>& ids);
// The file and the outputs of its newest repair: the repaired file heard, the original and what was
// taken out muted. The other runs of the file are pruned once the project holds the newest.
AppResult<ProjectView> repair_project(ListeningServices& s, std::int64_t file_id, const std::string& name,
                                      const TrackNames& names);
// The file and its stems, each stem added once.
AppResult<ProjectView> loops_project(ListeningServices& s, std::int64_t file_id, const std::string& name,
                                     const TrackNames& names);
// The newest render of the playlist `id` as one track ("playlist.invalid", "playlist.notRendered"); the
// plan's other renders are pruned once the project holds it.
AppResult<ProjectView> playlist_project(ListeningServices& s, const std::string& id, const std::string& name,
                                        const std::string& track_name);
// The project a separation recorded, while its folder still holds one; else a new one with the original
// (muted, when its file is still there) and the stems in project order ("ai.separationMissing" when a
// stem's file is gone), recorded in the separation.
AppResult<ProjectView> separation_project(ListeningServices& s, const std::string& dir,
                                          const std::string& name, const TrackNames& names);

}  // namespace zv
