#include "tools/zmod/src/strict_json.h"

#include "zorvane-base/src/json/json_parse.h"

namespace zv::zmod {
namespace {

// The document object is the first level; a container that would open the 128th fails.
constexpr std::size_t kMaxLevels = 127;

// Position of the first container opened at level kMaxLevels + 1, in a text whose JSON is well formed at
// least up to that point; none when there is none. Lines and columns as the parser counts them.
std::optional<JsonError> too_deep_in_text(std::string_view text) {
  std::size_t level = 0, line = 1, line_start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '\n':
        ++line;
        line_start = i + 1;
        break;
      case '[':
      case '{':
        if (++level > kMaxLevels)
          return JsonError{"recursion limit exceeded", static_cast<std::uint32_t>(line),
                           static_cast<std::uint32_t>(i - line_start + 1)};
        break;
      case ']':
      case '}':
        --level;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// The same over a parsed tree, which visits containers only: the first too deep in document order.
const JsonValue* too_deep_in_tree(const JsonValue& v, std::size_t level) {
  if (v.is_array()) {
    if (level > kMaxLevels) return &v;
    for (const auto& e : v.as_array())
      if (const JsonValue* d = too_deep_in_tree(e, level + 1)) return d;
  } else if (v.is_object()) {
    if (level > kMaxLevels) return &v;
    for (const auto& m : v.as_object())
      if (const JsonValue* d = too_deep_in_tree(m.value, level + 1)) return d;
  }
  return nullptr;
}

}  // namespace

JsonResult<JsonValue> strict_json_parse(std::string_view text) {
  // The tokenizer skips a leading byte-order mark; these documents may not start with one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return json_err("expected value", 1, 1);
  auto parsed = json_parse(text);
  if (!parsed.ok()) {
    // The tokenizer's own limit is one level deeper: report where this reader's limit was reached.
    if (parsed.error().message == "recursion limit exceeded") {
      if (auto deep = too_deep_in_text(text)) return zv::Err{std::move(*deep)};
    }
    return parsed;
  }
  if (const JsonValue* deep = too_deep_in_tree(parsed.value(), 1))
    return zv::Err{json_error_at(*deep, "recursion limit exceeded")};
  return parsed;
}

JsonResult<void> read_into(std::string& out, JsonValue& v) {
  if (!v.is_string()) return zv::Err{json_invalid_type(v, "a string")};
  out = std::move(v.as_string());
  return {};
}

JsonResult<void> read_into(std::uint32_t& out, const JsonValue& v) {
  auto r = json_u32(v);
  if (!r.ok()) return zv::Err{std::move(r).error()};
  out = r.value();
  return {};
}

JsonResult<void> read_into(std::uint64_t& out, const JsonValue& v) {
  auto r = json_u64(v);
  if (!r.ok()) return zv::Err{std::move(r).error()};
  out = r.value();
  return {};
}

JsonResult<void> read_into(std::int64_t& out, const JsonValue& v) {
  auto r = json_i64(v);
  if (!r.ok()) return zv::Err{std::move(r).error()};
  out = r.value();
  return {};
}

JsonResult<void> read_into(bool& out, const JsonValue& v) {
  auto r = json_bool(v);
  if (!r.ok()) return zv::Err{std::move(r).error()};
  out = r.value();
  return {};
}

JsonResult<void> read_into(std::optional<std::string>& out, JsonValue& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  out.emplace();
  return read_into(*out, v);
}

JsonResult<void> read_into(std::optional<std::uint32_t>& out, const JsonValue& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  out.emplace();
  return read_into(*out, v);
}

JsonResult<void> read_into(std::vector<std::string>& out, JsonValue& v) {
  return read_list(out, v, [](std::string& s, JsonValue& e) { return read_into(s, e); });
}

JsonResult<void> read_into(std::map<std::string, std::string>& out, const JsonValue& v) {
  auto r = json_string_map(v);
  if (!r.ok()) return zv::Err{std::move(r).error()};
  out = std::move(r).value();
  return {};
}

}  // namespace zv::zmod
