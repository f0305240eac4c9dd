// Strict JSON reading into a JsonValue: one value, white space around it only, no comments, nesting
// limited to 128 levels. Object members keep their order and duplicates (decoders decide what a
// repeated name means); integers and floats stay apart; every value carries its 1-based position.
#pragma once

#include <string_view>

#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// Failures are JSON errors with the position of the byte where reading stopped.
JsonResult<JsonValue> json_parse(std::string_view text);

}  // namespace zv
