// The playlist tool's commands.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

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
  // The track sources of every known project inside a folder: what forgetting a plan must keep.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> linked_sources;
};

void cmd_playlist_measure(PlaylistContext& ctx, Call& call);
void cmd_playlist_render(PlaylistContext& ctx, Call& call);
void cmd_playlist_latest(PlaylistContext& ctx, Call& call);
void cmd_playlist_loudness(PlaylistContext& ctx, Call& call);
void cmd_playlist_forget(PlaylistContext& ctx, Call& call);

}  // namespace zv::commands
