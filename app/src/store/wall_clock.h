// The wall-clock reading of every time the statements stamp themselves: whole milliseconds since the
// Unix epoch, truncated, 0 for a clock before 1970.
#pragma once

#include <chrono>
#include <cstdint>

namespace zv::store_detail {

inline std::int64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();  // truncates
}

}  // namespace zv::store_detail
