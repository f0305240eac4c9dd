/*
 * Builds the description that the host's lists give, from the device's spec alone, filling only
 * the output or the input side; the lost flags are not consulted, so callers filter lost devices
 * out first.
 */
#include "zorvane-audio/src/host/virtual_device.h"

#include <utility>

namespace zv::audio::host::virtual_devices {

DeviceDesc describe(const VDevice& d) {
  const auto& s = d.spec;
  DeviceDesc desc;
  desc.id = s.id;
  desc.name = s.name;
  DirectionCaps caps;
  caps.default_config = DeviceConfig{s.rate, s.channels, s.format, s.buffer_frames};
  caps.ranges = std::vector<ConfigRange>{{s.min_channels, s.max_channels, s.format, s.min_rate, s.max_rate}};
  if (s.direction == Direction::Output) {
    desc.output = std::move(caps);
    desc.is_default_output = s.is_default;
  } else {
    desc.input = std::move(caps);
    desc.is_default_input = s.is_default;
  }
  return desc;
}

}  // namespace zv::audio::host::virtual_devices
