// Test support for the audio threads' tests: a virtual device that takes only its own format, and a
// bounded wait for something another thread does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "zorvane-audio/src/host/virtual_config.h"

namespace zv::audio::testing {

inline host::VirtualDeviceSpec fixed_virtual_device(std::string id, std::string name,
                                                    host::Direction direction, host::SampleFormat format,
                                                    uint16_t channels, uint32_t rate, uint32_t buffer_frames,
                                                    bool is_default = true) {
  host::VirtualDeviceSpec s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.direction = direction;
  s.is_default = is_default;
  s.format = format;
  s.channels = s.min_channels = s.max_channels = channels;
  s.rate = s.min_rate = s.max_rate = rate;
  s.buffer_frames = buffer_frames;
  return s;
}

// Polls `done` every 2 ms until it holds or `limit` has passed; whether it held.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zv::audio::testing
