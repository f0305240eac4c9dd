// JSON text of a JsonValue: members in their stored order, floats in their shortest round-trip form at
// their own precision, non-finite floats as null. Compact (no white space) or pretty (for files).
#pragma once

#include <string>
#include <string_view>

#include "zorvane-base/src/json/json_value.h"

namespace zv {

std::string json_write(const JsonValue& v);
void json_write_to(std::string& out, const JsonValue& v);

// Pretty text: each member or element on its own line, `indent` spaces deeper than the line that opened
// its container, "key": value with one space after the colon, the closing bracket back at the opening
// line's indentation; empty containers stay "[]" and "{}"; no newline after the last bracket.
std::string json_write_pretty(const JsonValue& v, int indent = 2);
void json_write_pretty_to(std::string& out, const JsonValue& v, int indent = 2);

// Appends the quoted JSON string: '"', '\\' and control characters escaped (\b \f \n \r \t, otherwise
// \u00XX), everything else as UTF-8 unchanged; ill-formed UTF-8 becomes U+FFFD so the output stays JSON.
void json_write_string(std::string& out, std::string_view s);

}  // namespace zv
