// The playlist area's part of Core: the playlists folder (data root / "playlists", created by the first
// job that writes into it) and the notifier of "playlist:changed". A copy clones the path and shares
// the notifier.
#pragma once

#include <filesystem>

#include "app/src/core/events.h"

namespace zv {

struct PlaylistsState {
  std::filesystem::path dir;
  ChangeNotifier notifier;
};

inline PlaylistsState playlists_state_new(const std::filesystem::path& data_root, ChangeNotifier notifier) {
  return PlaylistsState{data_root / "playlists", std::move(notifier)};
}

}  // namespace zv
