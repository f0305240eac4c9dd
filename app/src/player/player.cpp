/*
 * Starts the engine with the saved settings and turns each snapshot it publishes into a
 * "player:state" event. A snapshot tells whether something is loaded and the shared source tells
 * what, so the two are joined under the source's lock, both in the callback and when the state is
 * read on demand. The source is made before the engine because the callback captures it. Reading
 * the state and following settings use the engine without a null check, so they need a player that
 * has started.
 */
#include "app/src/player/player.h"

#include <algorithm>
#include <cmath>

#include "app/src/player/audio_app_error.h"
#include "zorvane-audio/src/host/host_select.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {

float volume_gain(int64_t percent) noexcept {
  // Limited before the division: 50 gives 0.25, 150 gives 1 and -5 gives 0.
  const float p = static_cast<float>(std::clamp<int64_t>(percent, 0, 100)) / 100.0f;
  return p * p;
}

PlayerState player_state_snapshot(const audio::EngineSnapshot& s, const PlayerSource& source) {
  PlayerState p;
  // The source can name a file or project before its load has ended, so it is shown only once the
  // engine reports something loaded.
  if (s.loaded) {
    if (const auto* f = std::get_if<player_source::File>(&source)) p.file_id = f->file_id;
    if (const auto* pr = std::get_if<player_source::Project>(&source)) p.project = pr->path;
  }
  p.playing = s.playing;
  p.position = s.position;
  p.duration = s.duration;
  p.peak_left = s.peak_left;
  p.peak_right = s.peak_right;
  p.looped = s.loop_range;
  p.device = s.device;
  p.sample_rate = s.sample_rate;
  p.buffer_frames = s.buffer_frames;
  p.latency_ms = s.latency_ms;
  if (s.error) p.error = apperror_from_audio(*s.error);
  p.metronome_running = s.metronome_running;
  p.metronome = s.metronome_position;
  if (s.meter) {
    MeterView m;
    m.momentary = s.meter->momentary;
    m.short_term = s.meter->short_term;
    m.reduction_db = s.meter->reduction_db;
    m.spectrum.assign(s.meter->spectrum.begin(), s.meter->spectrum.end());
    p.meter = std::move(m);
  }
  return p;
}

PlayerState player_state_view(const Player& player) {
  // The engine is asked before the source lock is taken, to keep engine calls outside that lock.
  const audio::EngineSnapshot snap = player.engine->state();
  std::lock_guard lock(player.source->mutex);
  return player_state_snapshot(snap, player.source->value);
}

AppResult<Player> player_start(const Settings& settings, EventEmitter emit) {
  auto host = audio::host::process_audio_host();
  if (!host.ok()) return Err{app_error_new("audio.deviceFailed", host.error().message)};

  Player player;
  player.source = std::make_shared<SharedSource>();
  audio::OutputConfig config;
  config.device = settings.output_device;
  config.sample_rate = settings.sample_rate;
  config.buffer_frames = settings.buffer_frames;

  // The callback shares ownership of the source, which therefore lives as long as the callback
  // even if the Player goes first.
  auto callback = [source = player.source, emit = std::move(emit)](const audio::EngineSnapshot& snap) {
    PlayerState state;
    {
      // The lock covers only the building of the state; writing the JSON and emitting it come
      // after its release, so a slow emitter does not hold up a load.
      std::lock_guard lock(source->mutex);
      state = player_state_snapshot(snap, source->value);
    }
    // A failed emission is dropped; the next publication emits again.
    if (emit)
      emit_guarded("player:state", [&] { emit("player:state", json_write(player_state_to_json(state))); });
  };
  auto engine = audio::engine_start(host.value(), std::move(config), std::move(callback));
  if (!engine.ok()) return Err{apperror_from_audio(engine.error())};
  player.engine = std::move(engine).value();
  player.engine->set_volume(volume_gain(settings.volume));
  return player;
}

void player_follow_settings(const Player& player, const Settings& settings) {
  player.engine->set_volume(volume_gain(settings.volume));
  player.engine->set_output(
      audio::OutputConfig{settings.output_device, settings.sample_rate, settings.buffer_frames});
}

}  // namespace zv
