/*
 * Turns transport, metronome and device calls into calls on the audio engine held by the shared
 * Player. The transport and metronome bodies decode their arguments, make their engine call and
 * answer null, so a caller learns the resulting state from cmd_player_state. The device listing
 * needs no player and reads the devices afresh on each call.
 */
#include "app/src/commands/player_commands.h"

#include "app/src/commands/call.h"
#include "app/src/player/audio_devices.h"
#include "app/src/player/player.h"

namespace zv::commands {
namespace {

// The engine is dereferenced without a test, so the Player must hold one before these commands can
// run.
const audio::EngineHandle& engine(PlayerContext& ctx) {
  return *ctx.player.engine;
}

// Exactly two numbers: [start, end].
JsonResult<std::pair<double, double>> loop_range(const JsonValue& v) {
  // The items are decoded before they are counted, so a wrong element is reported ahead of a wrong
  // length. [1.5, 4] becomes the pair (1.5, 4), while [1.5] fails with length 1.
  ZV_TRY_ASSIGN(auto items, json_array_of<double>(v, json_f64));
  if (items.size() != 2) return Err{json_invalid_length(items.size(), "a tuple of size 2", v)};
  return std::make_pair(items[0], items[1]);
}

}  // namespace

void cmd_player_play(PlayerContext& ctx, Call& call) {
  engine(ctx).play();
  call.ok_null();
}

void cmd_player_pause(PlayerContext& ctx, Call& call) {
  engine(ctx).pause();
  call.ok_null();
}

void cmd_player_stop(PlayerContext& ctx, Call& call) {
  engine(ctx).stop();
  call.ok_null();
}

void cmd_player_seek(PlayerContext& ctx, Call& call) {
  ZV_ARG(seconds, arg_f64(call.args(), "seconds"));
  engine(ctx).seek(seconds);
  call.ok_null();
}

void cmd_player_loop(PlayerContext& ctx, Call& call) {
  // The extra parentheses are needed: the comma inside pair<double, double> would otherwise split
  // the macro's argument in two.
  ZV_ARG(looped, (arg_optional<std::pair<double, double>>(call.args(), "looped", loop_range)));
  // A call without a range passes an empty optional on, so the same command serves for setting a
  // loop and for having none.
  engine(ctx).set_loop(looped);
  call.ok_null();
}

void cmd_player_state(PlayerContext& ctx, Call& call) {
  call.ok(player_state_to_json(player_state_view(ctx.player)));
}

void cmd_player_volume(PlayerContext& ctx, Call& call) {
  ZV_ARG(percent, arg_u8(call.args(), "percent"));
  // The decoder's type bounds the percent to 0..255 and not to 100; volume_gain turns it into the
  // gain the engine takes.
  engine(ctx).set_volume(volume_gain(percent));
  call.ok_null();
}

void cmd_metronome_set(PlayerContext& ctx, Call& call) {
  ZV_ARG(settings, arg_required<MetronomeSettingsIn>(call.args(), "settings", metronome_settings_from_json));
  metronome_apply(engine(ctx), settings);
  call.ok_null();
}

void cmd_metronome_start(PlayerContext& ctx, Call& call) {
  ZV_ARG(start_playback, arg_bool(call.args(), "startPlayback"));
  ZV_ARG(stop_after, arg_bool(call.args(), "stopAfterCountIn"));
  engine(ctx).metronome_start(start_playback, stop_after);
  call.ok_null();
}

void cmd_metronome_stop(PlayerContext& ctx, Call& call) {
  engine(ctx).metronome_stop();
  call.ok_null();
}

void cmd_audio_devices(Call& call) {
  const AudioDeviceLists devices = audio_devices_read();
  call.ok(audio_devices_to_json(devices.outputs, devices.inputs));
}

}  // namespace zv::commands
