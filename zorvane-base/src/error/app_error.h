// The application's one error value: a dotted code ("io.error") and named text parameters kept in byte
// order of their names. Builders, conversions from the errors underneath, and its JSON and text forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "zorvane-base/src/error/exit_status.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"
#include "zorvane-base/src/result/result.h"

namespace zv {

struct AppError {
  std::string code;
  std::map<std::string, std::string> params;  // default comparator: byte order of UTF-8 names

  friend bool operator==(const AppError&, const AppError&) = default;
};

template <class T>
using AppResult = zv::Result<T, AppError>;

AppError app_error_new(std::string_view code);
// The common case: the code with its "detail".
AppError app_error_new(std::string_view code, std::string_view detail);

// Builders: set (or replace in place) one parameter and return the error.
AppError apperror_add_param_str(AppError e, std::string_view name, std::string_view value);
AppError apperror_add_param_string(AppError e, std::string_view name, std::string value);
AppError apperror_add_param_text(AppError e, std::string_view name, const std::string& value);
AppError apperror_add_param_u8(AppError e, std::string_view name, std::uint8_t value);
AppError apperror_add_param_u16(AppError e, std::string_view name, std::uint16_t value);
AppError apperror_add_param_u32(AppError e, std::string_view name, std::uint32_t value);
AppError apperror_add_param_u64(AppError e, std::string_view name, std::uint64_t value);
AppError apperror_add_param_i32(AppError e, std::string_view name, std::int32_t value);
AppError apperror_add_param_i64(AppError e, std::string_view name, std::int64_t value);
// Shortest round-trip positional text (2.0 -> "2", NaN -> "NaN", -0.0 -> "-0").
AppError apperror_add_param_f64(AppError e, std::string_view name, double value);
// The path's bytes as UTF-8, ill-formed sequences replaced by U+FFFD.
AppError apperror_add_param_path(AppError e, std::string_view name, const std::filesystem::path& value);
AppError apperror_add_param_exit_status(AppError e, std::string_view name, const ExitStatus& value);
AppError apperror_add_param_io_error(AppError e, std::string_view name, const IoError& value);
AppError apperror_add_param_json_error(AppError e, std::string_view name, const JsonError& value);

// Conversions: each always sets "detail", even to an empty text.
AppError apperror_from_io(const IoError& e);              // "io.error"
AppError apperror_from_io(const std::error_code& ec);     // "io.error"
AppError apperror_from_errno(int code);                   // "io.error"
AppError apperror_from_json(const JsonError& e);          // "json.error"
AppError apperror_from_sqlite(std::string_view message);  // "store.error"
// A failure of the window layer or its path resolver ("unknown path" for a missing known folder).
AppError apperror_from_shell(std::string_view message);  // "io.error"

// {"code": ..., "params": {...}} with params in name order.
JsonValue apperror_to_json_value(const AppError& e);
// The same object as compact JSON text.
std::string job_error_serialize(const AppError& e);
// Strict readers. app_error_from_json: an object with "code" (string) and "params" (object of strings),
// each exactly once, other members skipped; or a two-element array [code, params].
JsonResult<AppError> app_error_from_json(std::string_view text);
// An object of string values; a repeated name keeps its last value.
JsonResult<std::map<std::string, std::string>> params_map_from_json(std::string_view text);

// `io.error {"detail": "unknown path"}`
std::string apperror_display(const AppError& e);
// `AppError { code: "io.error", params: {"detail": "unknown path"} }`
std::string apperror_debug(const AppError& e);
// A text quoted in debug notation: backslash escapes for '"', '\\', and control characters.
std::string debug_quoted(std::string_view s);

}  // namespace zv
