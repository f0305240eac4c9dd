/*
 * Keeps the shared source, which names the held project, in step with the tracks loaded in the
 * engine. A load writes the source first, waits for the engine and puts the old source back on a
 * refusal. Loads and unloads take player_load_mutex before the source lock, never the other way
 * round. An edit goes through player_sync_project, which compares track lists to choose between
 * pushing the mix, reloading and unloading. The held list has the order given to the engine, so an
 * index in it is also the engine's track index.
 */
#include "app/src/player/player_project.h"

#include <cmath>

#include "app/src/player/audio_app_error.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace {

std::vector<PlayerTrack> player_tracks(const ProjectPlayback& p) {
  std::vector<PlayerTrack> out;
  out.reserve(p.tracks.size());
  for (const auto& t : p.tracks) out.push_back(PlayerTrack{t.id, t.path});
  return out;
}

// The held project's track list when the player holds the project with that path text.
std::optional<std::vector<PlayerTrack>> held_tracks(const Player& player, const std::string* path) {
  std::lock_guard lock(player.source->mutex);
  const auto* held = std::get_if<player_source::Project>(&player.source->value);
  // A null path accepts whichever project is held.
  if (!held || (path && held->path != *path)) return std::nullopt;
  return held->tracks;
}

// Order counts: the same tracks in another order are different, because the engine's tracks are
// addressed by index.
bool same_tracks(const std::vector<PlayerTrack>& a, const std::vector<PlayerTrack>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].track_id != b[i].track_id || !path_eq(a[i].path, b[i].path)) return false;
  }
  return true;
}

AppError engine_stopped() {
  return apperror_add_param_str(app_error_new("audio.engineStopped"), "detail", "");
}

}  // namespace

std::mutex& player_load_mutex() {
  static std::mutex m;
  return m;
}

float db_to_gain(float db) noexcept {
  // Written as a negation so that NaN also gives 0. As an example, -6 dB gives about 0.501.
  if (!(db > -150.0f)) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

AppResult<void> player_load_project(Player& player, const ProjectPlayback& project, bool autoplay,
                                    double position, std::optional<std::pair<double, double>> loop) {
  if (project.tracks.empty()) return Err{app_error_new("project.nothingToPlay")};
  if (!player.engine || !player.source) return Err{engine_stopped()};
  std::vector<audio::TrackLoad> loads;
  loads.reserve(project.tracks.size());
  for (const auto& t : project.tracks) loads.push_back(audio::TrackLoad{t.seconds, t.path, t.sha256});

  std::lock_guard loads_lock(player_load_mutex());
  PlayerSource previous;
  {
    std::lock_guard l(player.source->mutex);
    // Replaced before the load, so a state published meanwhile finds the new project; the old
    // value is kept for a refusal.
    previous =
        std::exchange(player.source->value, player_source::Project{project.path, player_tracks(project)});
  }
  auto loaded = player.engine->load(std::move(loads), false);
  if (!loaded.ok()) {
    std::lock_guard l(player.source->mutex);
    player.source->value = std::move(previous);
    return Err{apperror_from_audio(loaded.error())};
  }
  // The mix needs the tracks in place, as it goes by index. Playing comes last, so that sound
  // starts with the mix, loop and position already set.
  player_apply_mix(player, project);
  player.engine->set_loop(loop);
  player.engine->seek(position);
  if (autoplay) player.engine->play();
  return Ok{};
}

void player_apply_mix(Player& player, const ProjectPlayback& project) {
  if (!player.engine || !player.source) return;
  auto held = held_tracks(player, nullptr);
  if (!held) return;
  player.engine->set_speed_pitch(project.speed, project.semitones);
  player.engine->set_mastering(project.mastering);
  const float master = db_to_gain(project.master_db);
  for (const auto& m : project.mix) {
    for (std::size_t i = 0; i < held->size(); ++i) {
      if ((*held)[i].track_id != m.id) continue;
      // Gains multiply where decibels would add: a track and a master both at -6 dB give about
      // 0.251. A mix entry without a held track matches nothing and is skipped.
      player.engine->set_track_mix(i, db_to_gain(m.gain_db) * master, m.pan, m.mute, m.solo);
      break;
    }
  }
}

AppResult<void> player_sync_project(Player& player, const ProjectPlayback& project) {
  if (!player.engine || !player.source) return Ok{};
  auto held = held_tracks(player, &project.path);
  if (!held) return Ok{};
  if (same_tracks(*held, player_tracks(project))) {
    player_apply_mix(player, project);
    return Ok{};
  }
  // Handled before the reload, which would answer "project.nothingToPlay" and leave the old tracks
  // loaded.
  if (project.tracks.empty()) {
    player_unload_project(player, project.path);
    return Ok{};
  }
  // Read before the load replaces the tracks, so that position, loop and playing carry over.
  const audio::EngineSnapshot snap = player.engine->state();
  return player_load_project(player, project, snap.playing, snap.position, snap.loop_range);
}

void player_unload_project(Player& player, const std::string& path) {
  if (!player.source) return;
  // After a load in flight, so that its success cannot bring back what this unload let go.
  std::lock_guard loads_lock(player_load_mutex());
  bool held = false;
  {
    std::lock_guard l(player.source->mutex);
    const auto* p = std::get_if<player_source::Project>(&player.source->value);
    held = p && p->path == path;
    if (held) player.source->value = player_source::None{};
  }
  // Sent after the source lock is released; the load mutex is still held, so no new load can slip
  // in between.
  if (held && player.engine) player.engine->unload();
}

std::optional<TransportSnapshot> player_project_position(const Player& player, const std::string& path) {
  if (!player.engine || !player.source) return std::nullopt;
  if (!held_tracks(player, &path)) return std::nullopt;
  const audio::EngineSnapshot snap = player.engine->state();
  if (!snap.loaded) return std::nullopt;
  return TransportSnapshot{snap.position, snap.loop_range};
}

}  // namespace zv
