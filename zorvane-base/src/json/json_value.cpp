/*
 * Access, building, lookup and comparison over the variant that holds a value. The accessors
 * assert the kind and then use std::get, so a mismatch still throws std::bad_variant_access when
 * assertions are compiled out. The builders first turn a value of another kind into an empty
 * container, then return the value itself so that calls chain.
 */
#include "zorvane-base/src/json/json_value.h"

#include <cassert>

namespace zv {

bool JsonValue::as_bool() const {
  assert(is_bool());
  return std::get<bool>(v_);
}
std::int64_t JsonValue::as_int() const {
  assert(kind() == Kind::Int);
  return std::get<std::int64_t>(v_);
}
std::uint64_t JsonValue::as_uint() const {
  assert(kind() == Kind::UInt);
  return std::get<std::uint64_t>(v_);
}
float JsonValue::as_f32() const {
  assert(kind() == Kind::F32);
  return std::get<float>(v_);
}
// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992. With assertions
// compiled out, a non-number yields 0.0 instead of the exception the other accessors throw.
double JsonValue::as_double() const {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::UInt:
      return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::F32:
      return static_cast<double>(std::get<float>(v_));
    case Kind::F64:
      return std::get<double>(v_);
    default:
      assert(false && "not a number");
      return 0.0;
  }
}
const std::string& JsonValue::as_string() const {
  assert(is_string());
  return std::get<std::string>(v_);
}
std::string& JsonValue::as_string() {
  assert(is_string());
  return std::get<std::string>(v_);
}
const JsonValue::Array& JsonValue::as_array() const {
  assert(is_array());
  return std::get<Array>(v_);
}
JsonValue::Array& JsonValue::as_array() {
  assert(is_array());
  return std::get<Array>(v_);
}
const JsonValue::Object& JsonValue::as_object() const {
  assert(is_object());
  return std::get<Object>(v_);
}
JsonValue::Object& JsonValue::as_object() {
  assert(is_object());
  return std::get<Object>(v_);
}

JsonValue& JsonValue::set(std::string_view key, JsonValue value) {
  // Whatever the value held before, a filled array included, is dropped here.
  if (!is_object()) v_ = Object{};
  auto& obj = std::get<Object>(v_);
  for (auto& m : obj) {
    if (m.key == key) {
      m.value = std::move(value);
      return *this;
    }
  }
  obj.push_back(JsonMember{std::string(key), std::move(value)});
  return *this;
}

JsonValue& JsonValue::append_member(std::string key, JsonValue value) {
  if (!is_object()) v_ = Object{};
  std::get<Object>(v_).push_back(JsonMember{std::move(key), std::move(value)});
  return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
  if (!is_array()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(value));
  return *this;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& obj = std::get<Object>(v_);
  // Searching from the back makes the first hit the latest duplicate. The returned pointer aims
  // into the member vector, so a later append may invalidate it.
  for (auto it = obj.rbegin(); it != obj.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::size_t JsonValue::size() const {
  if (is_array()) return std::get<Array>(v_).size();
  if (is_object()) return std::get<Object>(v_).size();
  return 0;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  using K = JsonValue::Kind;
  if (a.is_integer() && b.is_integer()) {
    if (a.kind() == b.kind()) return a.v_ == b.v_;
    const JsonValue& s = a.kind() == K::Int ? a : b;
    const JsonValue& u = a.kind() == K::Int ? b : a;
    // The sign test must come first: cast to unsigned, -1 would equal 18446744073709551615.
    return s.as_int() >= 0 && static_cast<std::uint64_t>(s.as_int()) == u.as_uint();
  }
  // The variant compares the alternative before the content, so a float 1.0 and a double 1.0
  // differ.
  return a.v_ == b.v_;
}

}  // namespace zv
