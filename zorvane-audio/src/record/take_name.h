// The base of a take or track name: "Voix (prise 2)" -> "Voix". Any thread.
#pragma once

#include <string_view>

namespace zv::audio {

inline constexpr std::string_view kTakeSuffix = " (prise ";

// Cut at the last " (prise " only when the name ends with ")"; otherwise the whole name. The text
// between the suffix and the parenthesis is not examined.
std::string_view recorder_take_name(std::string_view name) noexcept;

}  // namespace zv::audio
