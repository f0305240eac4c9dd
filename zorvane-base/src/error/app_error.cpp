/*
 * Builds error values, renders them as JSON or debug text and reads them back from JSON. The typed
 * builders and the conversions turn their value into text and end in one helper that sets a
 * parameter, so the map holds only strings. Errors travel by value, and each builder returns the
 * changed one, so calls can be chained. The writers walk the map in key order, which keeps their
 * output stable; the readers check types and required members before an error is built.
 */
#include "zorvane-base/src/error/app_error.h"

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/text/number_text.h"
#include "zorvane-base/src/text/quoted_text.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

// Takes the error by value, so a caller that moves it in avoids copying the map. An existing name
// gets the new value, where emplace alone would keep the old one.
AppError set_param(AppError e, std::string_view name, std::string value) {
  auto it = e.params.find(std::string(name));
  if (it != e.params.end()) {
    it->second = std::move(value);
  } else {
    e.params.emplace(std::string(name), std::move(value));
  }
  return e;
}

// Base of the conversions below: a fresh error whose only parameter is "detail".
AppError with_detail(std::string_view code, std::string detail) {
  return set_param(app_error_new(code), "detail", std::move(detail));
}

// Shared by the display and debug forms. Names and values are both quoted, so a comma or colon
// inside one is not taken for a separator. An empty map gives {}.
std::string params_debug(const std::map<std::string, std::string>& params) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : params) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(k);
    out += ": ";
    out += debug_quoted(v);
  }
  out += "}";
  return out;
}

}  // namespace

AppError app_error_new(std::string_view code) {
  return AppError{std::string(code), {}};
}
AppError app_error_new(std::string_view code, std::string_view detail) {
  return with_detail(code, std::string(detail));
}

AppError apperror_add_param_str(AppError e, std::string_view name, std::string_view value) {
  return set_param(std::move(e), name, std::string(value));
}
AppError apperror_add_param_string(AppError e, std::string_view name, std::string value) {
  return set_param(std::move(e), name, std::move(value));
}
AppError apperror_add_param_text(AppError e, std::string_view name, const std::string& value) {
  return set_param(std::move(e), name, value);
}
// The byte is printed as a number, not as a character: 65 gives "65".
AppError apperror_add_param_u8(AppError e, std::string_view name, std::uint8_t value) {
  return set_param(std::move(e), name, std::to_string(static_cast<unsigned>(value)));
}
AppError apperror_add_param_u16(AppError e, std::string_view name, std::uint16_t value) {
  return set_param(std::move(e), name, std::to_string(static_cast<unsigned>(value)));
}
AppError apperror_add_param_u32(AppError e, std::string_view name, std::uint32_t value) {
  return set_param(std::move(e), name, std::to_string(value));
}
AppError apperror_add_param_u64(AppError e, std::string_view name, std::uint64_t value) {
  return set_param(std::move(e), name, std::to_string(value));
}
AppError apperror_add_param_i32(AppError e, std::string_view name, std::int32_t value) {
  return set_param(std::move(e), name, std::to_string(value));
}
AppError apperror_add_param_i64(AppError e, std::string_view name, std::int64_t value) {
  return set_param(std::move(e), name, std::to_string(value));
}
AppError apperror_add_param_f64(AppError e, std::string_view name, double value) {
  return set_param(std::move(e), name, f64_display_text(value));
}
// On POSIX the native form is raw bytes that need not be UTF-8, so they are converted before they
// enter the map, whose texts later go into JSON.
AppError apperror_add_param_path(AppError e, std::string_view name, const std::filesystem::path& value) {
  return set_param(std::move(e), name, utf8_lossy(value.native()));
}
AppError apperror_add_param_exit_status(AppError e, std::string_view name, const ExitStatus& value) {
  return set_param(std::move(e), name, value.text());
}
AppError apperror_add_param_io_error(AppError e, std::string_view name, const IoError& value) {
  return set_param(std::move(e), name, value.text());
}
AppError apperror_add_param_json_error(AppError e, std::string_view name, const JsonError& value) {
  return set_param(std::move(e), name, value.text());
}

AppError apperror_from_io(const IoError& e) {
  return with_detail("io.error", e.text());
}
AppError apperror_from_io(const std::error_code& ec) {
  return with_detail("io.error", IoError::from_error_code(ec).text());
}
// Takes the errno value itself, so the caller has to read errno before another call changes it.
AppError apperror_from_errno(int code) {
  return with_detail("io.error", IoError::from_errno(code).text());
}
AppError apperror_from_json(const JsonError& e) {
  return with_detail("json.error", e.text());
}
AppError apperror_from_sqlite(std::string_view message) {
  return with_detail("store.error", std::string(message));
}

// Shares its code with the file errors above, so only the detail tells them apart.
AppError apperror_from_shell(std::string_view message) {
  return with_detail("io.error", std::string(message));
}

// An error without parameters still gets an empty "params" object, because app_error_from_json
// refuses an object that lacks that member.
JsonValue apperror_to_json_value(const AppError& e) {
  JsonValue params = JsonValue::object();
  for (const auto& [k, v] : e.params) params.append_member(k, JsonValue(v));
  JsonValue out = JsonValue::object();
  out.append_member("code", JsonValue(e.code));
  out.append_member("params", std::move(params));
  return out;
}

// Writes the text directly, without building a JsonValue tree, so member names and order have to
// be kept in step with apperror_to_json_value by hand.
std::string job_error_serialize(const AppError& e) {
  std::string out = "{\"code\":";
  json_write_string(out, e.code);
  out += ",\"params\":{";
  bool first = true;
  for (const auto& [k, v] : e.params) {
    if (!first) out += ',';
    first = false;
    json_write_string(out, k);
    out += ':';
    json_write_string(out, v);
  }
  out += "}}";
  return out;
}

JsonResult<AppError> app_error_from_json(std::string_view text) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  // Null means not seen yet, which is how repeated and missing members are noticed. Both pointers
  // lead into v, so v has to stay alive and unchanged until the error is built.
  const JsonValue* code = nullptr;
  const JsonValue* params = nullptr;
  if (v.is_object()) {
    for (const auto& m : v.as_object()) {
      if (m.key == "code") {
        if (code) return zv::Err{json_duplicate_field("code", m.value)};
        code = &m.value;
        // Types are checked as members are met, so the first fault in document order is the one
        // reported: in {"params":{"a":1},"code":5} that is the 1, not the 5.
        if (!code->is_string()) return zv::Err{json_invalid_type(*code, "a string")};
      } else if (m.key == "params") {
        if (params) return zv::Err{json_duplicate_field("params", m.value)};
        params = &m.value;
        if (!params->is_object()) return zv::Err{json_invalid_type(*params, "a map")};
        for (const auto& p : params->as_object()) {
          if (!p.value.is_string()) return zv::Err{json_invalid_type(p.value, "a string")};
        }
      }
    }
    // Looked at only after the whole object was read, since members may come in either order. An
    // empty object reports "code".
    if (!code) return zv::Err{json_missing_field("code", v)};
    if (!params) return zv::Err{json_missing_field("params", v)};
  } else if (v.is_array()) {
    if (v.size() != 2) {
      if (v.size() < 2) return zv::Err{json_invalid_length(v.size(), "struct AppError with 2 elements", v)};
      return zv::Err{json_invalid_length(v.size(), "fewer elements in array", v)};
    }
    code = &v.as_array()[0];
    params = &v.as_array()[1];
    if (!code->is_string()) return zv::Err{json_invalid_type(*code, "a string")};
    // Unlike in the object form, the values inside are not checked at this point; that is left to
    // json_string_map.
    if (!params->is_object()) return zv::Err{json_invalid_type(*params, "a map")};
  } else {
    return zv::Err{json_invalid_type(v, "struct AppError")};
  }
  ZV_TRY_ASSIGN(auto map, json_string_map(*params));
  return AppError{code->as_string(), std::move(map)};
}

JsonResult<std::map<std::string, std::string>> params_map_from_json(std::string_view text) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  return json_string_map(v);
}

std::string apperror_display(const AppError& e) {
  return e.code + " " + params_debug(e.params);
}

std::string apperror_debug(const AppError& e) {
  return "AppError { code: " + debug_quoted(e.code) + ", params: " + params_debug(e.params) + " }";
}

std::string debug_quoted(std::string_view s) {
  std::string out;
  append_quoted(out, s, QuoteStyle::Debug);
  return out;
}

}  // namespace zv
