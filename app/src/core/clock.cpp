/*
 * Turns clock and file times into Unix time. The conversions meet in the system_clock overload of
 * system_time_to_unix, whose nullopt for an instant before the epoch becomes 0 in the millisecond
 * functions.
 */
#include "app/src/core/clock.h"

namespace zv {

std::int64_t now_unix_ms() {
  return unix_ms_at(std::chrono::system_clock::now());
}

std::int64_t unix_ms_at(std::chrono::system_clock::time_point t) {
  auto u = system_time_to_unix(t);
  return u ? u->millis() : 0;
}

std::optional<UnixTime> system_time_to_unix(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  if (since.count() < 0) return std::nullopt;
  // The cast truncates, so the remainder stays below one second: 1,500,000,000 ns gives 1 s and
  // 500,000,000 ns.
  const auto secs = duration_cast<seconds>(since);
  return UnixTime{secs.count(), static_cast<std::uint32_t>((since - secs).count())};
}

std::optional<UnixTime> system_time_to_unix(std::filesystem::file_time_type t) {
  return system_time_to_unix(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t)));
}

}  // namespace zv
