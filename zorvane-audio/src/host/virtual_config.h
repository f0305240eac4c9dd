// The virtual device file: which devices exist, their formats and ranges, what an output writes and what
// an input hears. Read once when the virtual host opens; a malformed file is an error naming the file and
// the member, never a silent fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvane-audio/src/host/audio_host.h"

namespace zv::audio::host {

enum class VirtualClock : uint8_t {
  Paced,  // real time (or `factor` times real time)
  Free,   // as fast as the callbacks run, for deterministic tests
};

struct VirtualSource {
  enum class Kind : uint8_t { Silence, Sine, Wav, Loopback };
  Kind kind = Kind::Silence;
  double sine_hz = 0.0;
  double amplitude = 0.0;
  std::string wav_path;  // absolute (resolved against the device file's folder)
  bool loop = false;
  std::string loopback_id;  // the output device whose played audio comes back
  uint64_t delay_frames = 0;
};

struct VirtualDeviceSpec {
  std::string id;  // "virtual:<name>"
  std::string name;
  Direction direction = Direction::Output;
  bool is_default = false;
  SampleFormat format = SampleFormat::F32;
  uint16_t channels = 2;
  uint32_t rate = 48000;
  uint32_t min_rate = 48000;
  uint32_t max_rate = 48000;
  uint16_t min_channels = 2;
  uint16_t max_channels = 2;
  uint32_t buffer_frames = 512;
  std::optional<std::string> wav_path;  // outputs: absolute path of the capture file
  VirtualSource source;                 // inputs
  uint32_t start_delay_ms = 0;          // inputs: a stream's first buffer comes this much later
};

struct VirtualConfig {
  VirtualClock clock = VirtualClock::Free;
  double factor = 1.0;  // times real time, with VirtualClock::Paced
  std::vector<VirtualDeviceSpec> devices;
  std::optional<std::string> control_path;  // absolute
};

HostResult<VirtualConfig> virtual_config_load(const std::string& path);
// `base_dir` resolves relative paths; `label` names the file in error texts.
HostResult<VirtualConfig> virtual_config_parse(const std::string& text, const std::string& base_dir,
                                               const std::string& label);

// The control file: the ids listed under "lost". Empty when the file does not exist; an error when it
// exists but cannot be read as that form (it may be half written: the caller keeps the previous state).
HostResult<std::vector<std::string>> virtual_control_read(const std::string& path);

}  // namespace zv::audio::host
