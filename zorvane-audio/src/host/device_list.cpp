/*
 * Turns a host's device descriptions into entries for display, keeping those readable in one
 * direction and reducing their ranges to the usual sample rates.
 */
#include "zorvane-audio/src/host/device_list.h"

namespace zv::audio::host {

std::vector<uint32_t> device_sample_rates(std::span<const ConfigRange> ranges) {
  std::vector<uint32_t> rates;
  for (const uint32_t r : kCandidateRates) {
    for (const auto& range : ranges) {
      if (range.min_rate <= r && r <= range.max_rate) {
        rates.push_back(r);
        // One matching range is enough; going on would list 48000 once per format for a device
        // with several formats.
        break;
      }
    }
  }
  return rates;
}

std::vector<DeviceView> device_list(AudioHost& host, Direction direction) {
  // The default is compared by id text, byte for byte; without a default no entry is marked.
  const auto def = host.default_device(direction);
  auto all = host.devices();
  std::vector<DeviceView> out;
  if (!all.ok()) return out;
  for (const auto& d : *all) {
    const DirectionCaps* caps = d.caps(direction);
    if (caps == nullptr || !caps->ranges.ok() || d.id.empty()) continue;
    DeviceView v;
    v.id = d.id;
    v.name = d.name.ok() ? d.name.value() : d.name.error().message;
    // Several entries with the default's id would all be marked.
    v.is_default = def.has_value() && def->id == d.id;
    v.sample_rates = device_sample_rates(caps->ranges.value());
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace zv::audio::host
