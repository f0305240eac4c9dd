// The strict reader shared by manifests and catalogs: one JSON object with only JSON white space around
// it (a byte-order mark refused), nesting at most 127 deep, and the member readers of their records.
// Records are read from objects only, with base's json_record_read: members in document order, unlisted
// members skipped, a listed member given twice refused at its second occurrence, missing required
// members named first in member order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::zmod {

// The document as a JSON tree; failures carry the position where reading stopped.
JsonResult<JsonValue> strict_json_parse(std::string_view text);

// Member readers: each stores into `out` or gives the mismatch. Strings are moved out of the tree.
JsonResult<void> read_into(std::string& out, JsonValue& v);
JsonResult<void> read_into(std::uint32_t& out, const JsonValue& v);
JsonResult<void> read_into(std::uint64_t& out, const JsonValue& v);
JsonResult<void> read_into(std::int64_t& out, const JsonValue& v);
JsonResult<void> read_into(bool& out, const JsonValue& v);
// A string, or null for none.
JsonResult<void> read_into(std::optional<std::string>& out, JsonValue& v);
// An unsigned 32-bit integer, or null for none.
JsonResult<void> read_into(std::optional<std::uint32_t>& out, const JsonValue& v);
// An array of strings.
JsonResult<void> read_into(std::vector<std::string>& out, JsonValue& v);
// An object of strings; a key given twice keeps the later value.
JsonResult<void> read_into(std::map<std::string, std::string>& out, const JsonValue& v);

// An array of records, each read by `element(out_element, value)`.
template <typename T, typename F>
JsonResult<void> read_list(std::vector<T>& out, JsonValue& v, F&& element) {
  if (!v.is_array()) return zv::Err{json_invalid_type(v, "a sequence")};
  out.clear();
  out.reserve(v.size());
  for (auto& e : v.as_array()) {
    out.emplace_back();
    JsonResult<void> r = element(out.back(), e);
    if (!r.ok()) return r;
  }
  return {};
}

}  // namespace zv::zmod
