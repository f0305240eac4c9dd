#include "app/src/core/events.h"

#include <cstdio>

namespace zv {

void event_dropped(std::string_view event, std::string_view why) noexcept {
  std::fprintf(stderr, "events: \"%.*s\" dropped: %.*s\n", static_cast<int>(event.size()), event.data(),
               static_cast<int>(why.size()), why.data());
}

}  // namespace zv
