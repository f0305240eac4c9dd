// Reading one argument of an IPC command from the call's JSON object. Failures are the plain-text
// rejections the front end receives as they are:
//   "invalid args `{key}` for command `{command}`: {detail}"
// where detail is "command {command} missing required key {key}", the raw-bytes text, or the JSON
// reader's mismatch text (without position: the arguments arrive as one already-read value).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_value.h"
#include "zorvane-base/src/result/result.h"

namespace zv {

struct CommandArgs {
  std::string_view command;
  const JsonValue* args = nullptr;  // the arguments object (any JSON value); unused for a bytes payload
  bool bytes_payload = false;       // the call carried raw bytes instead of JSON
};

// A rejection text; never an AppError.
template <typename T>
using ArgResult = zv::Result<T, std::string>;

std::string arg_invalid_text(const CommandArgs& c, std::string_view key, std::string_view detail);
std::string arg_missing_detail(const CommandArgs& c, std::string_view key);
std::string arg_bytes_payload_detail(const CommandArgs& c, std::string_view key);

// The member named `key`, or null when absent (or when the arguments are not an object). Fails only
// for a bytes payload.
ArgResult<const JsonValue*> arg_member(const CommandArgs& c, std::string_view key);

// A required argument read with `decode` (JsonValue -> JsonResult<T>); a missing key fails and a null
// reaches the decoder, which refuses it.
template <typename T, typename F>
ArgResult<T> arg_required(const CommandArgs& c, std::string_view key, F&& decode) {
  auto m = arg_member(c, key);
  if (!m.ok()) return zv::Err{std::move(m).error()};
  if (m.value() == nullptr) return zv::Err{arg_invalid_text(c, key, arg_missing_detail(c, key))};
  auto r = decode(*m.value());
  if (!r.ok()) return zv::Err{arg_invalid_text(c, key, r.error().message)};
  return std::move(r).value();
}

// An optional argument: a missing key and null are both absent.
template <typename T, typename F>
ArgResult<std::optional<T>> arg_optional(const CommandArgs& c, std::string_view key, F&& decode) {
  auto m = arg_member(c, key);
  if (!m.ok()) return zv::Err{std::move(m).error()};
  if (m.value() == nullptr || m.value()->is_null()) return std::optional<T>{};
  auto r = decode(*m.value());
  if (!r.ok()) return zv::Err{arg_invalid_text(c, key, r.error().message)};
  return std::optional<T>{std::move(r).value()};
}

// A JSON string taken as a file-system path: absolute, without a NUL (json_absolute_path_text).
JsonResult<std::filesystem::path> json_path(const JsonValue& v);

ArgResult<std::int64_t> arg_i64(const CommandArgs& c, std::string_view key);
ArgResult<std::uint32_t> arg_u32(const CommandArgs& c, std::string_view key);
ArgResult<std::uint8_t> arg_u8(const CommandArgs& c, std::string_view key);
ArgResult<bool> arg_bool(const CommandArgs& c, std::string_view key);
ArgResult<double> arg_f64(const CommandArgs& c, std::string_view key);
ArgResult<float> arg_f32(const CommandArgs& c, std::string_view key);
ArgResult<std::string> arg_string(const CommandArgs& c, std::string_view key);
// Path arguments are absolute (json_path): a relative one is refused before the body runs.
ArgResult<std::filesystem::path> arg_path(const CommandArgs& c, std::string_view key);
// A destination whose command refuses a relative path itself, with its own error code (an export's or a
// render's "invalid destination"); only a NUL is refused here.
ArgResult<std::filesystem::path> arg_destination(const CommandArgs& c, std::string_view key);
ArgResult<std::vector<std::int64_t>> arg_file_ids(const CommandArgs& c, std::string_view key);
ArgResult<std::vector<std::uint8_t>> arg_bytes(const CommandArgs& c, std::string_view key);
ArgResult<std::vector<std::filesystem::path>> arg_paths(const CommandArgs& c, std::string_view key);
ArgResult<std::map<std::string, std::string>> arg_string_map(const CommandArgs& c, std::string_view key);
ArgResult<std::optional<std::string>> arg_opt_string(const CommandArgs& c, std::string_view key);
ArgResult<std::optional<double>> arg_opt_f64(const CommandArgs& c, std::string_view key);
ArgResult<std::optional<std::int64_t>> arg_opt_i64(const CommandArgs& c, std::string_view key);
ArgResult<std::optional<bool>> arg_opt_bool(const CommandArgs& c, std::string_view key);
ArgResult<std::optional<std::filesystem::path>> arg_opt_path(const CommandArgs& c, std::string_view key);

}  // namespace zv
