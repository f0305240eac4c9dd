/*
 * Walks a value depth first and appends its text to a single caller-owned string, so nested arrays
 * and objects build no intermediate text of their own. Whatever the string already holds stays in
 * front. Strings and object keys share one path, which settles the UTF-8 before escaping; integers
 * are formatted here, floats by the number_text functions. Recursion goes as deep as the value is
 * nested.
 */
#include "app/src/core/json_write.h"

#include <charconv>

#include "app/src/core/number_text.h"
#include "app/src/core/utf8.h"

namespace zv {
namespace {

// Going byte by byte works because every byte of a multi-byte UTF-8 character is 0x80 or above, so
// none can match a quote, a backslash or a control character.
void write_escaped(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the < 0x20 test below;
    // the unsigned copy keeps it out.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

template <typename I>
void write_int(std::string& out, I i) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars has room
  // and its error code needs no check. It writes no terminator; r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

}  // namespace

void json_write_string(std::string& out, std::string_view s) {
  if (utf8_valid(s)) {
    write_escaped(out, s);
  } else {
    write_escaped(out, utf8_lossy(s));
  }
}

void json_write_to(std::string& out, const JsonValue& v) {
  using K = JsonValue::Kind;
  switch (v.kind()) {
    case K::Null:
      out += "null";
      break;
    case K::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case K::Int:
      write_int(out, v.as_int());
      break;
    case K::UInt:
      write_int(out, v.as_uint());
      break;
    case K::F32:
      out += json_f32_text(v.as_f32());
      break;
    case K::F64:
      out += json_f64_text(v.as_double());
      break;
    case K::String:
      json_write_string(out, v.as_string());
      break;
    case K::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        // The comma goes before each element but the first, so an empty array gives [] and no
        // comma trails.
        if (!first) out.push_back(',');
        first = false;
        json_write_to(out, e);
      }
      out.push_back(']');
      break;
    }
    case K::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        json_write_string(out, m.key);
        out.push_back(':');
        json_write_to(out, m.value);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string json_write(const JsonValue& v) {
  std::string out;
  json_write_to(out, v);
  return out;
}

}  // namespace zv
