// Compact JSON text of a JsonValue: members in their stored order, no white space, floats in their
// shortest round-trip form at their own precision, non-finite floats as null.
#pragma once

#include <string>
#include <string_view>

#include "app/src/core/json_value.h"

namespace zv {

std::string json_write(const JsonValue& v);
void json_write_to(std::string& out, const JsonValue& v);

// Appends the quoted JSON string: '"', '\\' and control characters escaped (\b \f \n \r \t, otherwise
// \u00XX), everything else as UTF-8 unchanged; ill-formed UTF-8 becomes U+FFFD so the output stays JSON.
void json_write_string(std::string& out, std::string_view s);

}  // namespace zv
