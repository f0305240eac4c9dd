// The device lists shown to the user: which devices play or capture, which one is the default, and which
// of the usual sample rates each offers. Control or command threads; never the device threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorvane-audio/src/host/audio_host.h"

namespace zv::audio::host {

inline constexpr std::array<uint32_t, 6> kCandidateRates = {44100, 48000, 88200, 96000, 176400, 192000};

struct DeviceView {
  std::string id;
  std::string name;  // the friendly name, or the text of the error that prevented reading it
  bool is_default = false;
  std::vector<uint32_t> sample_rates;
};

// The candidate rates, in candidate order, that lie within at least one range (min <= r <= max).
std::vector<uint32_t> device_sample_rates(std::span<const ConfigRange> ranges);

// The devices of one direction in enumeration order; a device whose ranges or id cannot be read is left
// out, a failed enumeration gives an empty list. Never fails.
std::vector<DeviceView> device_list(AudioHost& host, Direction direction);
inline std::vector<DeviceView> audio_output_devices(AudioHost& host) {
  return device_list(host, Direction::Output);
}
inline std::vector<DeviceView> audio_input_devices(AudioHost& host) {
  return device_list(host, Direction::Input);
}

}  // namespace zv::audio::host
