// The strict reader shared by manifests and catalogs: one JSON object with only JSON white space around
// it (a byte-order mark refused), nesting at most 127 deep, records read from objects only, members in
// document order, unlisted members skipped, a listed member given twice refused at its second
// occurrence, missing required members named first in member order.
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

struct FieldSpec {
  std::string_view name;
  bool required;
};

// Reads the object `v` as the record `what` ("struct Manifest"): `on_field(index, value)` is called for
// each listed member in document order and gives JsonResult<void>. Values are the reader's to move from.
template <std::size_t N, typename F>
JsonResult<void> read_record(JsonValue& v, std::string_view what, const std::array<FieldSpec, N>& fields,
                             F&& on_field) {
  static_assert(N <= 32);
  if (!v.is_object()) return zv::Err{json_invalid_type(v, what)};
  std::uint32_t seen = 0;
  for (auto& m : v.as_object()) {
    std::size_t i = 0;
    while (i < N && fields[i].name != m.key) ++i;
    if (i == N) continue;
    if (seen & (1u << i)) return zv::Err{json_duplicate_field(fields[i].name, m.value)};
    seen |= 1u << i;
    JsonResult<void> r = on_field(i, m.value);
    if (!r.ok()) return r;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !(seen & (1u << i))) return zv::Err{json_missing_field(fields[i].name, v)};
  }
  return {};
}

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
