/*
 * Turns a value tree into JSON text by appending to one string, recursing once per nesting level.
 * The pretty writer lays out filled containers itself and hands numbers, booleans, null and empty
 * containers to the compact writer. Keys and string values share one escaping routine, so both
 * layouts spell them alike.
 */
#include "zorvane-base/src/json/json_write.h"

#include <charconv>

#include "zorvane-base/src/text/number_text.h"
#include "zorvane-base/src/text/quoted_text.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

template <typename I>
void write_int(std::string& out, I i) {
  // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
  // characters, so the conversion always fits and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

}  // namespace

void json_write_string(std::string& out, std::string_view s) {
  // Keys and most texts are printable ASCII with nothing to escape: they go out in one append, without
  // the UTF-8 check. Anything else takes the full escaper.
  bool plain = true;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // An empty string stays plain and comes out as two quotes. Byte 0x7F passes too, as JSON
    // demands escapes only below 0x20 and for the quote and backslash.
    plain &= u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  }
  if (plain) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  if (utf8_valid(s)) {
    append_quoted(out, s, QuoteStyle::Json);
  } else {
    append_quoted(out, utf8_lossy(s), QuoteStyle::Json);
  }
}

void json_write_to(std::string& out, const JsonValue& v) {
  using K = JsonValue::Kind;
  // There is no default: a kind added without a case here would write nothing and leave a gap in
  // the text, such as a key with no value.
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
      json_f32_append(out, v.as_f32());
      break;
    case K::F64:
      json_f64_append(out, v.as_double());
      break;
    case K::String:
      json_write_string(out, v.as_string());
      break;
    case K::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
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

namespace {

void newline_indent(std::string& out, std::size_t spaces) {
  out.push_back('\n');
  out.append(spaces, ' ');
}

// The caller has already placed the cursor where the value starts, so only the lines after the
// opening bracket are indented here. With indent 2 and depth 1, elements go 4 spaces in and the
// closing bracket 2.
void write_pretty(std::string& out, const JsonValue& v, std::size_t indent, std::size_t depth) {
  if (v.is_array() && v.size() > 0) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      newline_indent(out, (depth + 1) * indent);
      write_pretty(out, e, indent, depth + 1);
    }
    newline_indent(out, depth * indent);
    out.push_back(']');
  } else if (v.is_object() && v.size() > 0) {
    out.push_back('{');
    bool first = true;
    for (const auto& m : v.as_object()) {
      if (!first) out.push_back(',');
      first = false;
      newline_indent(out, (depth + 1) * indent);
      json_write_string(out, m.key);
      out += ": ";
      write_pretty(out, m.value, indent, depth + 1);
    }
    newline_indent(out, depth * indent);
    out.push_back('}');
  } else if (v.is_string()) {
    json_write_string(out, v.as_string());
  } else {
    json_write_to(out, v);  // other scalars and empty containers read the same in both layouts
  }
}

}  // namespace

void json_write_pretty_to(std::string& out, const JsonValue& v, int indent) {
  // A negative indent counts as 0: line breaks stay, leading spaces go.
  write_pretty(out, v, indent > 0 ? static_cast<std::size_t>(indent) : 0, 0);
}

std::string json_write_pretty(const JsonValue& v, int indent) {
  std::string out;
  json_write_pretty_to(out, v, indent);
  return out;
}

}  // namespace zv
