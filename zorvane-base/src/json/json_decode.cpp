/*
 * Parsed JSON values become typed C++ values here, or errors whose text tells what was found and
 * what was expected. The integer readers test the kind first and the range second, so a wrong kind
 * is an invalid type and a number out of range an invalid value. The path and hash readers build
 * on the string reader and add their own check. A record opens over an object or an array and
 * keeps a pointer to that value, which must outlive it; its fields are then looked up by name.
 */
#include "zorvane-base/src/json/json_decode.h"

#include <cmath>
#include <limits>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/text/number_text.h"

namespace zv {
namespace {

// Float in mismatch texts: positional, with ".0" added to whole finite values ("3.0").
std::string float_unexpected_text(double d) {
  std::string t = f64_display_text(d);
  if (std::isfinite(d) && t.find('.') == std::string::npos) t += ".0";
  return t;
}

// Integers arrive as one of two kinds, signed or unsigned, and both are accepted for every T as
// long as the number fits. For u8, 255 is read, 256 and -1 are invalid values, and a float or a
// string is an invalid type.
template <typename T>
JsonResult<T> read_integer(const JsonValue& v, std::string_view expected) {
  using K = JsonValue::Kind;
  if (v.kind() == K::Int) {
    const std::int64_t i = v.as_int();
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    } else {
      // The sign is tested before the cast: -1 as an unsigned 64-bit number is
      // 18446744073709551615, which would pass the bound of u64.
      if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    }
    return zv::Err{json_invalid_value(v, expected)};
  }
  if (v.kind() == K::UInt) {
    const std::uint64_t u = v.as_uint();
    // The maximum of T is never negative, so casting it keeps its value. For i64,
    // 9223372036854775807 passes and one more is refused.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return zv::Err{json_invalid_value(v, expected)};
  }
  return zv::Err{json_invalid_type(v, expected)};
}

}  // namespace

std::string json_unexpected(const JsonValue& v) {
  using K = JsonValue::Kind;
  switch (v.kind()) {
    case K::Null:
      return "null";
    case K::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case K::Int:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case K::UInt:
      return "integer `" + std::to_string(v.as_uint()) + "`";
    case K::F32:
    case K::F64:
      return "floating point `" + float_unexpected_text(v.as_double()) + "`";
    case K::String:
      return "string " + debug_quoted(v.as_string());
    case K::Array:
      return "sequence";
    case K::Object:
      return "map";
  }
  // Only a kind without a case above comes here. Leaving out `default` lets the compiler warn when
  // an enumerator is not handled.
  return "value";
}

std::string json_one_of(std::span<const std::string_view> names) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
  std::string out;
  auto quoted = [&out](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (names.size() == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
    return out;
  }
  // One name stands alone in its quotes, and three or more follow "one of". The unknown variant
  // and unknown field errors handle an empty list themselves, since it would leave these words
  // with nothing after them.
  if (names.size() != 1) out.append("one of ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(", ");
    quoted(names[i]);
  }
  return out;
}

JsonError json_error_at(const JsonValue& at, std::string message) {
  return JsonError{std::move(message), at.pos().line, at.pos().column};
}

JsonError json_invalid_type(const JsonValue& found, std::string_view expected) {
  return json_error_at(found,
                       "invalid type: " + json_unexpected(found) + ", expected " + std::string(expected));
}

JsonError json_invalid_value(const JsonValue& found, std::string_view expected) {
  return json_error_at(found,
                       "invalid value: " + json_unexpected(found) + ", expected " + std::string(expected));
}

// The position is the end of the value, where its number of elements is known, rather than its
// start as in most of the other errors.
JsonError json_invalid_length(std::size_t n, std::string_view expected, const JsonValue& at) {
  return JsonError{"invalid length " + std::to_string(n) + ", expected " + std::string(expected),
                   at.end_pos().line, at.end_pos().column};
}

JsonError json_missing_field(std::string_view field, const JsonValue& object) {
  return JsonError{"missing field `" + std::string(field) + "`", object.end_pos().line,
                   object.end_pos().column};
}

JsonError json_duplicate_field(std::string_view field, const JsonValue& at) {
  return json_error_at(at, "duplicate field `" + std::string(field) + "`");
}

JsonError json_unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                               const JsonValue& at) {
  std::string m = "unknown variant `" + std::string(variant) + "`, ";
  m += expected.empty() ? "there are no variants" : "expected " + json_one_of(expected);
  return json_error_at(at, std::move(m));
}

JsonError json_unknown_field(std::string_view field, std::span<const std::string_view> expected,
                             const JsonValue& at) {
  std::string m = "unknown field `" + std::string(field) + "`, ";
  m += expected.empty() ? "there are no fields" : "expected " + json_one_of(expected);
  return json_error_at(at, std::move(m));
}

JsonResult<bool> json_bool(const JsonValue& v) {
  if (!v.is_bool()) return zv::Err{json_invalid_type(v, "a boolean")};
  return v.as_bool();
}

JsonResult<std::int64_t> json_i64(const JsonValue& v) {
  return read_integer<std::int64_t>(v, "i64");
}
JsonResult<std::int32_t> json_i32(const JsonValue& v) {
  return read_integer<std::int32_t>(v, "i32");
}
JsonResult<std::uint64_t> json_u64(const JsonValue& v) {
  return read_integer<std::uint64_t>(v, "u64");
}
JsonResult<std::uint32_t> json_u32(const JsonValue& v) {
  return read_integer<std::uint32_t>(v, "u32");
}
JsonResult<std::uint16_t> json_u16(const JsonValue& v) {
  return read_integer<std::uint16_t>(v, "u16");
}
JsonResult<std::uint8_t> json_u8(const JsonValue& v) {
  return read_integer<std::uint8_t>(v, "u8");
}

JsonResult<double> json_f64(const JsonValue& v) {
  if (!v.is_number()) return zv::Err{json_invalid_type(v, "f64")};
  return v.as_double();
}

JsonResult<float> json_f32(const JsonValue& v) {
  if (!v.is_number()) return zv::Err{json_invalid_type(v, "f32")};
  // A value already held in single precision is returned as it is, without a detour through
  // double.
  if (v.kind() == JsonValue::Kind::F32) return v.as_f32();
  return static_cast<float>(v.as_double());
}

JsonResult<std::string> json_string(const JsonValue& v) {
  if (!v.is_string()) return zv::Err{json_invalid_type(v, "a string")};
  return v.as_string();
}

JsonResult<std::string> json_path_text(const JsonValue& v) {
  ZV_TRY_ASSIGN(std::string text, json_string(v));
  if (text.find('\0') != std::string::npos) return zv::Err{json_error_at(v, std::string(kNulInPathText))};
  return text;
}

JsonResult<std::string> json_absolute_path_text(const JsonValue& v) {
  auto text = json_path_text(v);
  // An error from json_path_text skips this test and is returned unchanged. An empty string does
  // not start with a slash, so it is refused as relative too.
  if (text.ok() && !text.value().starts_with('/'))
    return zv::Err{json_error_at(
        v, "chemin relatif refusé : « " + text.value() + " » (un chemin complet commence par « / »)")};
  return text;
}

JsonResult<std::string> json_sha256(const JsonValue& v) {
  ZV_TRY_ASSIGN(std::string text, json_string(v));
  if (!sha256_text_valid(text))
    return zv::Err{json_invalid_value(v, "a SHA-256 of 64 lower-case hexadecimal digits")};
  return text;
}

// With the names `a` and `b`, both "b" and {"b": null} give 1. An object must have exactly one
// member, and its name is looked up before its value is examined, so {"c": 5} is reported as an
// unknown variant and {"b": 5} as an invalid type.
JsonResult<std::size_t> json_enum(const JsonValue& v, std::span<const std::string_view> names) {
  const JsonValue* name = nullptr;
  if (v.is_string()) {
    name = &v;
  } else if (v.is_object()) {
    if (v.size() != 1) return zv::Err{json_invalid_value(v, "map with a single key")};
    const auto& m = v.as_object().front();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == m.key) {
        if (!m.value.is_null()) return zv::Err{json_invalid_type(m.value, "unit variant")};
        return i;
      }
    }
    return zv::Err{json_unknown_variant(m.key, names, v)};
  } else {
    return zv::Err{json_invalid_type(v, "string or map")};
  }
  // Only the string form gets this far, the other branches having returned, so `name` is not null.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name->as_string()) return i;
  }
  return zv::Err{json_unknown_variant(name->as_string(), names, *name)};
}

JsonResult<std::size_t> json_enum(const JsonValue& v, std::initializer_list<std::string_view> names) {
  // The span borrows the list's elements for this call only; the result is an index or an error
  // with its own text, and neither refers back to them.
  return json_enum(v, std::span<const std::string_view>(names.begin(), names.size()));
}

JsonResult<std::map<std::string, std::string>> json_string_map(const JsonValue& v) {
  if (!v.is_object()) return zv::Err{json_invalid_type(v, "a map")};
  std::map<std::string, std::string> out;
  for (const auto& m : v.as_object()) {
    if (!m.value.is_string()) return zv::Err{json_invalid_type(m.value, "a string")};
    // Assigning through the index replaces an earlier value of the same name, where insert would
    // keep the first.
    out[m.key] = m.value.as_string();
  }
  return out;
}

JsonResult<JsonRecord> JsonRecord::open(const JsonValue& v, std::string_view name,
                                        std::initializer_list<std::string_view> fields) {
  return open(v, name, fields, JsonRecordOptions{});
}

JsonResult<JsonRecord> JsonRecord::open(const JsonValue& v, std::string_view name,
                                        std::initializer_list<std::string_view> fields,
                                        JsonRecordOptions options) {
  std::vector<JsonField> f;
  f.reserve(fields.size());
  // `required` stays false, so the pass over an object below does not fail for an absent field;
  // required() reports that when the caller asks for it. The names are views, and the text behind
  // them must live as long as the record.
  for (std::string_view n : fields) f.push_back(JsonField{n});
  if (v.is_object()) {
    if (options.last_value_wins) return JsonRecord(v, std::move(f));  // find() gives the last member
    // Only the repeats are looked for here; the caller reads the fields.
    ZV_TRY(json_record_read(v, name, f, [](std::size_t, const JsonValue&) { return JsonResult<void>{}; }));
    return JsonRecord(v, std::move(f));
  }
  if (v.is_array()) {
    // With three fields, a minimum of 0 or 5 means all three, while a minimum of 2 accepts two or
    // three elements and words the error as "with 2 to 3 elements".
    const std::size_t least =
        options.min_elements == 0 || options.min_elements > f.size() ? f.size() : options.min_elements;
    if (v.size() < least) {
      std::string what = std::string(name) + " with ";
      if (least < f.size()) what += std::to_string(least) + " to ";
      what += std::to_string(f.size()) + " element" + (f.size() == 1 ? "" : "s");
      return zv::Err{json_invalid_length(v.size(), what, v)};
    }
    // Four elements for three fields give "invalid length 4, expected fewer elements in array".
    if (v.size() > f.size()) return zv::Err{json_invalid_length(v.size(), "fewer elements in array", v)};
    return JsonRecord(v, std::move(f));
  }
  return zv::Err{json_invalid_type(v, name)};
}

const JsonValue* JsonRecord::get(std::string_view field) const {
  // An object is searched by name without consulting the field list. An array has no names, so the
  // field's place in the list is its index: with fields `a` and `b`, the array [7] gives 7 for `a`
  // and null for `b`.
  if (value_->is_object()) return value_->find(field);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == field) return i < value_->size() ? &value_->as_array()[i] : nullptr;
  }
  return nullptr;
}

JsonResult<JsonRecord> json_record_open(const JsonValue& v, JsonSource source, std::string_view name,
                                        std::initializer_list<std::string_view> fields) {
  // An array that is too long needs no test in this branch, because open() already answers it with
  // a length error.
  if (source == JsonSource::Value)
    return JsonRecord::open(v, name, fields, JsonRecordOptions{.last_value_wins = true});
  // This must come before open(), which would report a length error instead. The error points at
  // the first element too many: for two fields and [1, 2, 3], at the 3.
  if (v.is_array() && v.size() > fields.size())
    return zv::Err{json_error_at(v.as_array()[fields.size()], "trailing characters")};
  return JsonRecord::open(v, name, fields);
}

}  // namespace zv
