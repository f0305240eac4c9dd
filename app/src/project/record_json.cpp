/*
 * Builds JSON objects in one of two shapes and adds field paths to reading errors. A writer
 * collects members in call order, and the shape chosen at construction decides how numbers are
 * stored and whether done() sorts the members. The error helpers run as a failure passes outwards,
 * each enclosing reader putting its own segment in front.
 */
#include "app/src/project/record_json.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zv {

RecordWriter::RecordWriter(JsonForm form, std::size_t members) : form_(form), object_(JsonValue::object()) {
  object_.as_object().reserve(members);
}

RecordWriter& RecordWriter::put(std::string_view key, JsonValue value) {
  object_.append_member(std::string(key), std::move(value));
  return *this;
}

JsonValue RecordWriter::number32(float x) const {
  if (form_ == JsonForm::FieldOrder) return JsonValue(x);  // the writer gives null when not finite
  // Widening shows the single's exact value: 0.1f becomes about 0.10000000149.
  return std::isfinite(x) ? JsonValue(static_cast<double>(x)) : JsonValue();
}

JsonValue RecordWriter::number64(double x) const {
  if (form_ == JsonForm::FieldOrder) return JsonValue(x);
  return std::isfinite(x) ? JsonValue(x) : JsonValue();
}

RecordWriter& RecordWriter::f32(std::string_view key, float x) {
  return put(key, number32(x));
}

RecordWriter& RecordWriter::f64(std::string_view key, double x) {
  return put(key, number64(x));
}

JsonValue RecordWriter::done() && {
  if (form_ == JsonForm::Generic) {
    auto& members = object_.as_object();
    // Stable, so members with equal keys would keep the order in which they were put.
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  }
  return std::move(object_);
}

namespace {

// The path is the leading "`...`: " of the message, when a reader put one there.
JsonError with_path_segment(JsonError e, std::string segment) {
  std::string& m = e.message;
  // Segments arrive innermost first. "pan" makes "`pan`: ...", index 2 then makes "`[2].pan`:
  // ...", and "tracks" makes "`tracks[2].pan`: ...": a dot is added unless the existing path
  // starts with an index. The size test keeps `m[1]` in range.
  if (m.size() > 1 && m.front() == '`') {
    if (m[1] != '[') segment.push_back('.');
    m.insert(1, segment);
  } else {
    std::string prefixed = "`";
    prefixed.append(segment).append("`: ").append(m);
    m = std::move(prefixed);
  }
  return e;
}

}  // namespace

JsonError json_in_field(JsonError e, std::string_view field) {
  return with_path_segment(std::move(e), std::string(field));
}

JsonError json_in_element(JsonError e, std::size_t index) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
  std::string segment = "[";
  segment.append(std::to_string(index));
  segment.push_back(']');
  return with_path_segment(std::move(e), std::move(segment));
}

}  // namespace zv
