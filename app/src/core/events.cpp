/*
 * Logs a dropped event as a warning with its reason, passing lengths because views need not end in
 * NUL.
 */
#include "app/src/core/events.h"

#include "zorvane-base/src/log/logger.h"

namespace zv {

constexpr Logger kLog("events");

void event_dropped(std::string_view event, std::string_view why) noexcept {
  kLog.warn("\"%.*s\" dropped: %.*s", static_cast<int>(event.size()), event.data(),
            static_cast<int>(why.size()), why.data());
}

}  // namespace zv
