/*
 * Cuts the suffix off without copying, so the result lives only as long as the caller's
 * characters.
 */
#include "zorvane-audio/src/record/take_name.h"

namespace zv::audio {

std::string_view recorder_take_name(std::string_view name) noexcept {
  if (name.empty() || name.back() != ')') return name;
  const auto at = name.rfind(kTakeSuffix);
  if (at == std::string_view::npos) return name;
  return name.substr(0, at);
}

}  // namespace zv::audio
