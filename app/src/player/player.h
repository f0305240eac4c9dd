// The application's player: the engine handle and what it holds (nothing, a library file or a project),
// the "player:state" event built from every published engine snapshot, and the JSON records through
// which the front end sees the player and the audio devices.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/src/core/events.h"
#include "app/src/settings/settings.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

struct PlayerTrack {
  std::string track_id;
  std::string path;
  bool operator==(const PlayerTrack&) const = default;
};

namespace player_source {
struct None {};
struct File {
  int64_t file_id = 0;
};
struct Project {
  std::string path;
  std::vector<PlayerTrack> tracks;
};
}  // namespace player_source
using PlayerSource = std::variant<player_source::None, player_source::File, player_source::Project>;

// The source behind its lock. Holders only read, copy or replace it: never send an engine command or
// take another lock while holding it (a load waits for the control thread, whose callback takes it).
struct SharedSource {
  std::mutex mutex;
  PlayerSource value;
};

struct Player {
  std::unique_ptr<audio::EngineHandle> engine;
  std::shared_ptr<SharedSource> source;
};

struct MeterView {
  std::optional<double> momentary;
  std::optional<double> short_term;
  float reduction_db = 0.0f;
  std::vector<float> spectrum;
};

struct PlayerState {
  std::optional<int64_t> file_id;
  std::optional<std::string> project;
  bool playing = false;
  double position = 0.0;
  double duration = 0.0;
  float peak_left = 0.0f;
  float peak_right = 0.0f;
  std::optional<std::pair<double, double>> looped;
  std::optional<std::string> device;
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> buffer_frames;
  std::optional<double> latency_ms;
  std::optional<AppError> error;
  bool metronome_running = false;
  std::optional<audio::MetronomeBeatPos> metronome;
  std::optional<MeterView> meter;
};

// Volumes in percent: (p / 100)² in single precision with p limited to [0, 100].
float volume_gain(int64_t percent) noexcept;

// Starts the engine on the process's audio host with the settings' output choice and volume; the state
// callback emits "player:state" through `emit`. Fails when the audio host cannot be opened or the
// control thread cannot be created.
AppResult<Player> player_start(const Settings& settings, EventEmitter emit);

// The engine follows saved settings: their volume and output choice, whether or not they changed.
void player_follow_settings(const Player& player, const Settings& settings);

PlayerState player_state_snapshot(const audio::EngineSnapshot& snapshot, const PlayerSource& source);
PlayerState player_state_view(const Player& player);

// JSON forms: every key always present, null for absent or non-finite values.
JsonValue player_state_to_json(const PlayerState& s);
JsonValue audio_devices_to_json(const std::vector<audio::host::DeviceView>& outputs,
                                const std::vector<audio::host::DeviceView>& inputs);
JsonValue mic_info_to_json(const std::string& device, uint32_t sample_rate);
JsonValue recorder_info_to_json(const std::string& device, uint32_t sample_rate, uint16_t channels,
                                std::optional<uint32_t> output_rate);

// The front end's metronome settings, as received.
struct MetronomeSettingsIn {
  float bpm = 120.0f;
  uint8_t beats = 4;
  std::vector<dsp::BeatLevel> accents;
  dsp::BeatSubdivision subdivision = dsp::BeatSubdivision::None;
  dsp::ClickSound sound = dsp::ClickSound::Beep;
  uint8_t count_in_bars = 0;
  uint8_t volume = 100;
};
// An object with the seven keys (all required, none twice) or an array of the seven values.
JsonResult<MetronomeSettingsIn> metronome_settings_from_json(const JsonValue& v);
// Sanitises the settings and hands them with their gain to the engine; sends no command.
void metronome_apply(const audio::EngineHandle& engine, const MetronomeSettingsIn& s);

}  // namespace zv
