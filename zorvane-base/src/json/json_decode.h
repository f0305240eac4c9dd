// Typed reading of a parsed JsonValue with the usual mismatch texts:
//   invalid type: <found>, expected <what>      invalid value: <found>, expected <what>
//   invalid length <n>, expected <what>         missing field `f`      duplicate field `f`
//   unknown variant `v`, expected `a` or `b`    (followed by " at line L column C" in JsonError::text())
// Errors carry the position of the value they are about (none for values built in code).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// How a value is named in mismatch texts: "integer `5`", "floating point `3.0`", "string \"x\"",
// "boolean `true`", "null", "sequence", "map".
std::string json_unexpected(const JsonValue& v);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string json_one_of(std::span<const std::string_view> names);

JsonError json_error_at(const JsonValue& at, std::string message);
JsonError json_invalid_type(const JsonValue& found, std::string_view expected);
JsonError json_invalid_value(const JsonValue& found, std::string_view expected);
JsonError json_invalid_length(std::size_t n, std::string_view expected, const JsonValue& at);
// Reported at the end of the object (where the absence is known).
JsonError json_missing_field(std::string_view field, const JsonValue& object);
JsonError json_duplicate_field(std::string_view field, const JsonValue& at);
JsonError json_unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                               const JsonValue& at);
JsonError json_unknown_field(std::string_view field, std::span<const std::string_view> expected,
                             const JsonValue& at);

// Scalars. Integers accept only JSON integers (3.0 is a float) within the type's range.
JsonResult<bool> json_bool(const JsonValue& v);
JsonResult<std::int64_t> json_i64(const JsonValue& v);
JsonResult<std::int32_t> json_i32(const JsonValue& v);
JsonResult<std::uint64_t> json_u64(const JsonValue& v);
JsonResult<std::uint32_t> json_u32(const JsonValue& v);
JsonResult<std::uint16_t> json_u16(const JsonValue& v);
JsonResult<std::uint8_t> json_u8(const JsonValue& v);
// Any JSON number; f32 converts the double to single precision.
JsonResult<double> json_f64(const JsonValue& v);
JsonResult<float> json_f32(const JsonValue& v);
JsonResult<std::string> json_string(const JsonValue& v);
// A string that names a file or a folder: one with a NUL inside is refused ("nom de fichier contenant un
// caractère nul"), since the system call would silently name the shorter path before it. Every path an
// argument or a record carries is read through here.
JsonResult<std::string> json_path_text(const JsonValue& v);
// The same, and absolute ("/" first): a desktop program's working folder is nothing the user chose, so a
// relative path would name whatever lies below it. Refused with "chemin relatif refusé : « <path> » (un
// chemin complet commence par « / »)".
JsonResult<std::string> json_absolute_path_text(const JsonValue& v);
// A content hash (sha256_text_valid): any other string is refused here, so that what a document, a
// record or job parameters carry never names a file it was not made from. Every hash read from JSON is
// read through here.
JsonResult<std::string> json_sha256(const JsonValue& v);
// A string naming one of `names` ("unknown variant" otherwise), or a one-member object {"name": null};
// gives the index of the name.
JsonResult<std::size_t> json_enum(const JsonValue& v, std::span<const std::string_view> names);
JsonResult<std::size_t> json_enum(const JsonValue& v, std::initializer_list<std::string_view> names);

// Containers.
// A sequence whose elements are read with `element` (a function JsonValue -> JsonResult<T>).
template <typename T, typename F>
JsonResult<std::vector<T>> json_array_of(const JsonValue& v, F&& element) {
  if (!v.is_array()) return zv::Err{json_invalid_type(v, "a sequence")};
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v.as_array()) {
    auto r = element(e);
    if (!r.ok()) return zv::Err{std::move(r).error()};
    out.push_back(std::move(r).value());
  }
  return out;
}

// A map of strings; a repeated name keeps its last value.
JsonResult<std::map<std::string, std::string>> json_string_map(const JsonValue& v);

// Null reads as absent; anything else as `inner` reads it. A missing member is absent too (pass null).
template <typename T, typename F>
JsonResult<std::optional<T>> json_optional(const JsonValue* v, F&& inner) {
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = inner(*v);
  if (!r.ok()) return zv::Err{std::move(r).error()};
  return std::optional<T>{std::move(r).value()};
}

// A field of a record: its member's name, and whether a record without it fails.
struct JsonField {
  std::string_view name;
  bool required = false;
};

// Reads the object `v` as the record `name` ("struct Manifest") member by member, in document order:
// `read(index, member)` for each member that names fields[index], the first failure ending the reading;
// a field's member given a second time fails there, before it is read ("duplicate field"); a member that
// names no field is skipped whatever its value. Once the object ends, the first required field that had
// no member, in field order, fails ("missing field"). Anything but an object fails as a value of the
// wrong type. `V` is JsonValue, whose members `read` may move from, or const JsonValue. At most 64 fields.
template <typename V, typename F>
JsonResult<void> json_record_read(V& v, std::string_view name, std::span<const JsonField> fields, F&& read) {
  if (!v.is_object()) return zv::Err{json_invalid_type(v, name)};
  if (fields.size() > 64) return zv::Err{json_error_at(v, "record of more than 64 fields")};
  std::uint64_t seen = 0;
  for (auto& m : v.as_object()) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != m.key) ++i;
    if (i == fields.size()) continue;
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return zv::Err{json_duplicate_field(fields[i].name, m.value)};
    seen |= bit;
    JsonResult<void> r = read(i, m.value);
    if (!r.ok()) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !(seen & (std::uint64_t{1} << i)))
      return zv::Err{json_missing_field(fields[i].name, v)};
  }
  return {};
}

// How JsonRecord::open departs from its strict default.
struct JsonRecordOptions {
  // A known name given twice in the object form keeps its last value instead of being refused.
  bool last_value_wins = false;
  // The array form may end after this many elements, the fields after them reading as absent; 0 (and
  // any count above the field count) means every field.
  std::size_t min_elements = 0;
};

// Reading a record (a struct with named fields): an object with the fields by name, or an array of the
// field values in field order. Unknown members are skipped; a known name given twice is refused (at its
// second occurrence, as json_record_read finds it) before any field is read.
class JsonRecord {
 public:
  // `name` is the record's type name in texts ("struct Document"); `fields` lists its fields in order.
  static JsonResult<JsonRecord> open(const JsonValue& v, std::string_view name,
                                     std::initializer_list<std::string_view> fields);
  static JsonResult<JsonRecord> open(const JsonValue& v, std::string_view name,
                                     std::initializer_list<std::string_view> fields,
                                     JsonRecordOptions options);

  // The member (object form) or element (array form) of a field, or null when absent.
  const JsonValue* get(std::string_view field) const;

  // A required field: missing -> "missing field `f`".
  template <typename F>
  auto required(std::string_view field, F&& read) const -> decltype(read(std::declval<const JsonValue&>())) {
    const JsonValue* m = get(field);
    if (m == nullptr) return zv::Err{json_missing_field(field, *value_)};
    return read(*m);
  }
  // An optional field: missing or null -> absent.
  template <typename T, typename F>
  JsonResult<std::optional<T>> optional(std::string_view field, F&& read) const {
    return json_optional<T>(get(field), std::forward<F>(read));
  }

  const JsonValue& value() const { return *value_; }

 private:
  JsonRecord(const JsonValue& v, std::vector<JsonField> fields) : value_(&v), fields_(std::move(fields)) {}
  const JsonValue* value_;
  std::vector<JsonField> fields_;
};

// Where a record's value came from. Text and values differ in two places: a repeated key (refused in
// text; in a value, parsed from a text that meant it so, the last one counts) and an array longer than
// its record (trailing characters in text, a length error in a value).
enum class JsonSource { Text, Value };
JsonResult<JsonRecord> json_record_open(const JsonValue& v, JsonSource source, std::string_view name,
                                        std::initializer_list<std::string_view> fields);

}  // namespace zv
