// The playlist tool's commands.
#pragma once

namespace zv {
class JobManager;
struct LibraryService;
struct PlaylistsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct PlaylistContext {
  JobManager& jobs;
  const LibraryService& library;  // the songs of a plan or a measure
  const PlaylistsState& playlists;
};

void cmd_playlist_measure(PlaylistContext& ctx, Call& call);
void cmd_playlist_render(PlaylistContext& ctx, Call& call);
void cmd_playlist_latest(PlaylistContext& ctx, Call& call);
void cmd_playlist_loudness(PlaylistContext& ctx, Call& call);
void cmd_playlist_forget(PlaylistContext& ctx, Call& call);

}  // namespace zv::commands
