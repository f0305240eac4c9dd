// A JSON value that keeps what the standard DOMs lose: the insertion order of object members (and, after
// parsing, duplicate members), the difference between integers and floats, 32- versus 64-bit floats for
// the writer's shortest text, and the source position of each parsed value for error texts.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zv {

struct JsonMember;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, F32, F64, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;
  // 1-based source position; line 0 means none (built in code, not parsed).
  struct Pos {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
  };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) JsonValue(T i) : v_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) JsonValue(T u) : v_(static_cast<std::uint64_t>(u)) {}
  JsonValue(float f) : v_(f) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(Array a) : v_(std::move(a)) {}

  static JsonValue array() { return JsonValue(Array{}); }
  static JsonValue object();
  // An optional field: null when absent.
  template <typename T>
  static JsonValue opt(const std::optional<T>& o) {
    return o ? JsonValue(*o) : JsonValue();
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_float() const { return kind() == Kind::F32 || kind() == Kind::F64; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors require the matching kind (checked by assertion).
  bool as_bool() const;
  std::int64_t as_int() const;    // Kind::Int
  std::uint64_t as_uint() const;  // Kind::UInt
  float as_f32() const;           // Kind::F32
  double as_double() const;       // any number, converted
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Object building: members keep insertion order; setting a present name replaces its value in place.
  JsonValue& set(std::string_view key, JsonValue value);
  // Appends a member without looking for an earlier one of the same name (the parser keeps duplicates).
  JsonValue& append_member(std::string key, JsonValue value);
  // Array building.
  JsonValue& push(JsonValue value);

  // Object lookup: the last member of that name (later duplicates win), or null.
  const JsonValue* find(std::string_view key) const;
  // Array length or member count; 0 for scalars.
  std::size_t size() const;

  Pos pos() const { return pos_; }      // scalars: last byte of the token; containers: the opening byte
  Pos end_pos() const { return end_; }  // containers: the closing byte; scalars: same as pos()
  void set_pos(Pos p) { pos_ = end_ = p; }
  void set_end_pos(Pos p) { end_ = p; }

  // Structural equality: positions ignored, member order significant, Int and UInt equal by value.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, double, std::string, Array, Object>
      v_;
  Pos pos_;
  Pos end_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

inline JsonValue JsonValue::object() {
  JsonValue v;
  v.v_ = Object{};
  return v;
}

}  // namespace zv
