// What the conversion tests compare of an answer of the real program: its result as compact JSON, or
// "err " and its error.
#pragma once

#include <optional>
#include <string>

#include "zorvane-base/src/json/json_value.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::testing {

inline std::string answer(const std::optional<JsonValue>& got) {
  if (!got) return "<no answer>";
  if (const JsonValue* ok = got->find("ok")) return json_write(*ok);
  if (const JsonValue* err = got->find("err")) return "err " + json_write(*err);
  return json_write(*got);
}

}  // namespace zv::testing
