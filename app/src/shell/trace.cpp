/*
 * Looks for the item "shell" in the comma list of ZORVANE_TRACE on the first call and keeps that
 * answer for the life of the process.
 */
#include "app/src/shell/trace.h"

#include <cstdlib>
#include <string_view>

namespace zv::shell {

bool shell_trace() {
  static const bool on = [] {
    const char* v = std::getenv("ZORVANE_TRACE");
    if (!v) return false;
    std::string_view list(v);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string_view::npos) end = list.size();
      // Items are compared whole, without trimming: "a,shell" matches, "a, shell" does not.
      if (list.substr(start, end - start) == "shell") return true;
      start = end + 1;
    }
    return false;
  }();
  return on;
}

}  // namespace zv::shell
