// Wall-clock readings for stored times: whole milliseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zv {

// Now, in whole milliseconds since 1970-01-01 UTC, the fraction dropped; 0 when the clock reads earlier.
std::int64_t now_unix_ms();
// The same computation for a given instant (0 before the epoch).
std::int64_t unix_ms_at(std::chrono::system_clock::time_point t);

struct UnixTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999

  // seconds x 1000 + nanos / 1,000,000, truncating.
  std::int64_t millis() const { return seconds * 1000 + nanos / 1000000; }
  friend bool operator==(const UnixTime&, const UnixTime&) = default;
};

// A time stamp as seconds and nanoseconds since the epoch; nullopt when it lies before the epoch
// (callers leave the time absent rather than storing 0 or a negative value).
std::optional<UnixTime> system_time_to_unix(std::chrono::system_clock::time_point t);
std::optional<UnixTime> system_time_to_unix(std::filesystem::file_time_type t);

}  // namespace zv
