// Player, metronome and device-list bodies: each posts to the engine (or reads it) and answers at once.
#include "app/src/commands/bodies_player.h"
#include "app/src/commands/call.h"
#include "app/src/main/core.h"
#include "app/src/player/player.h"
#include "zorvane-audio/src/host/device_list.h"

namespace zv::commands {
namespace {

const audio::EngineHandle& engine(Call& call) {
  return *call.c().player.engine;
}

// Exactly two numbers: [start, end].
JsonResult<std::pair<double, double>> loop_range(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto items, json_array_of<double>(v, json_f64));
  if (items.size() != 2) return Err{json_invalid_length(items.size(), "a tuple of size 2", v)};
  return std::make_pair(items[0], items[1]);
}

}  // namespace

void cmd_player_play(Call& call) {
  engine(call).play();
  call.ok_null();
}

void cmd_player_pause(Call& call) {
  engine(call).pause();
  call.ok_null();
}

void cmd_player_stop(Call& call) {
  engine(call).stop();
  call.ok_null();
}

void cmd_player_seek(Call& call) {
  ZV_ARG(seconds, arg_f64(call.args(), "seconds"));
  engine(call).seek(seconds);
  call.ok_null();
}

void cmd_player_loop(Call& call) {
  ZV_ARG(looped, (arg_optional<std::pair<double, double>>(call.args(), "looped", loop_range)));
  engine(call).set_loop(looped);
  call.ok_null();
}

void cmd_player_state(Call& call) {
  call.ok(player_state_to_json(player_state_view(call.c().player)));
}

void cmd_player_volume(Call& call) {
  ZV_ARG(percent, arg_u8(call.args(), "percent"));
  engine(call).set_volume(volume_gain(percent));
  call.ok_null();
}

void cmd_metronome_set(Call& call) {
  ZV_ARG(settings, arg_required<MetronomeSettingsIn>(call.args(), "settings", metronome_settings_from_json));
  metronome_apply(engine(call), settings);
  call.ok_null();
}

void cmd_metronome_start(Call& call) {
  ZV_ARG(start_playback, arg_bool(call.args(), "startPlayback"));
  ZV_ARG(stop_after, arg_bool(call.args(), "stopAfterCountIn"));
  engine(call).metronome_start(start_playback, stop_after);
  call.ok_null();
}

void cmd_metronome_stop(Call& call) {
  engine(call).metronome_stop();
  call.ok_null();
}

void cmd_audio_devices(Call& call) {
  std::vector<audio::host::DeviceView> outputs, inputs;
  // A host that cannot be opened lists nothing; the call itself never fails.
  if (auto host = audio::engine_audio_host(); host.ok()) {
    outputs = audio::host::audio_output_devices(*host.value());
    inputs = audio::host::audio_input_devices(*host.value());
  }
  call.ok(audio_devices_to_json(outputs, inputs));
}

}  // namespace zv::commands
