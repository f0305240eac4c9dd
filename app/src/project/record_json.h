// Shared by the project records' JSON readers and writers: the two value shapes, a member builder that
// applies the shape, and field reading that names the field path in the error ("`tracks[2].pan`: ...").
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

enum class JsonForm {
  // Members in declaration order, single-precision numbers kept single: what the pretty file text and
  // the compact view text are written from.
  FieldOrder,
  // A generic value to embed in another document: members in ascending byte order of their keys,
  // single-precision numbers widened to double, non-finite numbers as null.
  Generic,
};

class RecordWriter {
 public:
  explicit RecordWriter(JsonForm form, std::size_t members = 0);
  RecordWriter& put(std::string_view key, JsonValue value);
  RecordWriter& f32(std::string_view key, float x);
  RecordWriter& f64(std::string_view key, double x);
  // The object, sorted by key in the generic form.
  JsonValue done() &&;

  JsonValue number32(float x) const;
  JsonValue number64(double x) const;

 private:
  JsonForm form_;
  JsonValue object_;
};

// Prefixes the error's field path with a member name or an array index.
JsonError json_in_field(JsonError e, std::string_view field);
JsonError json_in_element(JsonError e, std::size_t index);

// Record readers accept what a parsed value holds: the last of a repeated key, and with `min_elements`
// an array form that may stop early.
inline JsonResult<JsonRecord> record_open(const JsonValue& v, std::string_view name,
                                          std::initializer_list<std::string_view> fields,
                                          std::size_t min_elements = 0) {
  return JsonRecord::open(v, name, fields,
                          JsonRecordOptions{.last_value_wins = true, .min_elements = min_elements});
}

// A required field read with `read`, its error naming the field.
template <typename F>
auto record_field(const JsonRecord& r, std::string_view field, F&& read)
    -> decltype(read(std::declval<const JsonValue&>())) {
  const JsonValue* m = r.get(field);
  if (m == nullptr) return zv::Err{json_missing_field(field, r.value())};
  auto out = read(*m);
  if (!out.ok()) return zv::Err{json_in_field(std::move(out).error(), field)};
  return out;
}

// A sequence whose elements are read with `read`, an element's error naming its index.
template <typename T, typename F>
JsonResult<std::vector<T>> record_array(const JsonValue& v, F&& read) {
  if (!v.is_array()) return zv::Err{json_invalid_type(v, "a sequence")};
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto r = read(v.as_array()[i]);
    if (!r.ok()) return zv::Err{json_in_element(std::move(r).error(), i)};
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace zv
