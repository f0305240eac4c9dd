/*
 * Keeps the player's source value and the engine's loaded track in step when a library file is
 * loaded, dropped or removed. The source is set before the engine loads and put back if the load
 * is refused.
 */
#include "app/src/library/player_file.h"

#include "app/src/library/library_edits.h"
#include "app/src/player/audio_app_error.h"
#include "app/src/store/library_content.h"
#include "zorvane-base/src/log/logger.h"

namespace zv {

constexpr Logger kLog("library");

AppResult<void> player_load_file(Player& player, const LibraryService& lib, std::int64_t id, bool autoplay) {
  ZV_TRY_ASSIGN(ExistingPath file, library_existing_path(lib, id));
  // Checked after the path is resolved, so a missing file is reported ahead of a stopped engine.
  if (!player.engine || !player.source)
    return Err{apperror_add_param_str(app_error_new("audio.engineStopped"), "detail", "")};
  // Held across swap, load and restore: otherwise a refused load could put its old source over
  // that of a newer load.
  std::lock_guard loads(player_load_mutex());
  PlayerSource previous;
  {
    std::lock_guard l(player.source->mutex);
    previous = std::exchange(player.source->value, player_source::File{id});
  }
  auto loaded = player.engine->load({audio::TrackLoad{file.seconds, file.path, file.sha256}}, autoplay);
  if (!loaded.ok()) {
    std::lock_guard l(player.source->mutex);
    player.source->value = std::move(previous);
    return Err{apperror_from_audio(loaded.error())};
  }
  // The file plays whatever happens to the history: a failed record is logged, not answered.
  auto played = library_mark_played(*lib.db, id);
  if (!played.ok()) {
    kLog.warn("play of file %lld not recorded: %s", static_cast<long long>(id),
              apperror_display(played.error()).c_str());
    return Ok{};
  }
  // Reached only once the play is recorded.
  lib.notifier();
  return Ok{};
}

void player_unload_file(Player& player, std::int64_t id) {
  if (!player.source) return;
  bool held = false;
  {
    std::lock_guard l(player.source->mutex);
    auto* f = std::get_if<player_source::File>(&player.source->value);
    // Another file or a project in the player is left alone.
    held = f && f->file_id == id;
    if (held) player.source->value = player_source::None{};
  }
  // The engine is called after the source lock is released.
  if (held && player.engine) player.engine->unload();
}

AppResult<void> library_remove_file_unloaded(Player& player, const LibraryService& lib, std::int64_t id) {
  player_unload_file(player, id);
  return library_remove_file_and_cache(lib, id);
}

}  // namespace zv
