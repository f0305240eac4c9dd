// Listening projects: ordinary projects that hold a tool's source file and its outputs as tracks, found
// again by the origin key their document carries, so that asking again reopens the same project and
// refreshes it with the newest output instead of making a new one.
#pragma once

namespace zv {
struct AiState;
struct LibraryService;
struct Player;
struct PlaylistsState;
struct ProjectService;
struct RepairsState;
struct SettingsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct ListeningContext {
  ProjectService& projects;  // every change of the listening project goes through it
  Player& player;
  const LibraryService& library;  // the source files, the probes of outputs, the stems
  const SettingsState& settings;  // the projects folder
  const RepairsState& repairs;
  const PlaylistsState& playlists;
  const AiState& separations;  // the separation results and the project each records
};

void cmd_project_open_origin(ListeningContext& ctx, Call& call);
void cmd_repair_project(ListeningContext& ctx, Call& call);
void cmd_loops_project(ListeningContext& ctx, Call& call);
void cmd_playlist_project(ListeningContext& ctx, Call& call);
void cmd_ai_separation_project(ListeningContext& ctx, Call& call);

}  // namespace zv::commands
