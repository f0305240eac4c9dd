// The stop of a misused Result, out of line so that the most included header stays free of the log.
#include "zorvane-base/src/result/result.h"

#include <cstdlib>

#include "zorvane-base/src/log/logger.h"

namespace zv::detail {

constexpr Logger kStopLog("");

void result_misuse(const char* what) noexcept {
  kStopLog.error("%s", what);
  std::abort();
}

}  // namespace zv::detail
