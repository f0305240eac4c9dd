// A library file as what the player holds: loading it as the engine's only track and letting it go.
// Command threads; the source lock is held only to read or replace the value, never across a command.
#pragma once

#include <cstdint>

#include "app/src/library/library_service.h"
#include "app/src/player/player.h"
#include "app/src/player/player_project.h"  // player_load_mutex
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Resolves the file, makes it the player's source, loads it (playing at once with `autoplay`) and
// records the play. A refused load puts the previous source back. When only recording the play fails,
// the file plays and the load answers success.
AppResult<void> player_load_file(Player& player, const LibraryService& lib, std::int64_t id, bool autoplay);
// When the player holds that file: the source becomes none and the engine unloads.
void player_unload_file(Player& player, std::int64_t id);
// Removes the file from the library with what it cached. The player lets go of it first; that stays done
// even when the removal then fails.
AppResult<void> library_remove_file_unloaded(Player& player, const LibraryService& lib, std::int64_t id);

}  // namespace zv
