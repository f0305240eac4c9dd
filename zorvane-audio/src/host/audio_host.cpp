/*
 * Splits device ids without copying their text, so the parts live only as long as the id, and
 * reads the stream timing clock.
 */
#include "zorvane-audio/src/host/audio_host.h"

#include <time.h>

namespace zv::audio::host {

std::optional<DeviceIdParts> parse_device_id(std::string_view id) noexcept {
  const auto colon = id.find(':');
  // "x:", ":x" and "x" are refused.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= id.size()) return std::nullopt;
  return DeviceIdParts{id.substr(0, colon), id.substr(colon + 1)};
}

uint64_t monotonic_now_ns() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace zv::audio::host
