// What the library's headless tests share: integers of an answer, a quiet shell command, a one-member
// argument object.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zorvane-base/src/json/json_value.h"

namespace zv::testing {

// A parsed integer, whichever of the two integer kinds the reader gave it.
inline std::int64_t num(const JsonValue& v) {
  return v.kind() == JsonValue::Kind::UInt ? static_cast<std::int64_t>(v.as_uint()) : v.as_int();
}

inline int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

inline JsonValue args1(const std::string& k, JsonValue v) {
  JsonValue o = JsonValue::object();
  o.set(k, std::move(v));
  return o;
}

}  // namespace zv::testing
