/*
 * Reads single arguments of a command out of the call's JSON value into C++ types. Each typed
 * reader hands a key and a decoder to arg_required or arg_optional, which fetch the member through
 * arg_member, run the decoder and wrap its message with arg_invalid_text. A bytes payload is
 * turned down in arg_member, before a decoder runs, so the optional readers fail on it too.
 * Nothing is kept between calls.
 */
#include "app/src/core/command_args.h"

namespace zv {

std::string arg_invalid_text(const CommandArgs& c, std::string_view key, std::string_view detail) {
  std::string t = "invalid args `";
  t += key;
  t += "` for command `";
  t += c.command;
  t += "`: ";
  t += detail;
  return t;
}

std::string arg_missing_detail(const CommandArgs& c, std::string_view key) {
  // The views are copied into strings first because operator+ does not join a std::string with a
  // string_view in C++20. Command "play" and key "id" give "command play missing required key id".
  return "command " + std::string(c.command) + " missing required key " + std::string(key);
}

std::string arg_bytes_payload_detail(const CommandArgs& c, std::string_view key) {
  return "command " + std::string(c.command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

ArgResult<const JsonValue*> arg_member(const CommandArgs& c, std::string_view key) {
  // Tested before args, which has no meaning for a bytes payload: with the order swapped, a null
  // args would make the call look like one that merely lacks the key.
  if (c.bytes_payload) return zv::Err{arg_invalid_text(c, key, arg_bytes_payload_detail(c, key))};
  // A call without arguments is a success holding null, so arg_required reports a missing key and
  // arg_optional gives an empty value.
  if (c.args == nullptr) return static_cast<const JsonValue*>(nullptr);
  return c.args->find(key);
}

JsonResult<std::filesystem::path> json_path(const JsonValue& v) {
  if (!v.is_string()) return zv::Err{json_invalid_type(v, "path string")};
  ZV_TRY_ASSIGN(std::string text, json_absolute_path_text(v));
  return std::filesystem::path(std::move(text));
}

namespace {

// Differs from json_path only in the text reader, so a relative path gets through to the command.
JsonResult<std::filesystem::path> json_destination(const JsonValue& v) {
  if (!v.is_string()) return zv::Err{json_invalid_type(v, "path string")};
  ZV_TRY_ASSIGN(std::string text, json_path_text(v));
  return std::filesystem::path(std::move(text));
}

JsonResult<std::vector<std::int64_t>> json_ids(const JsonValue& v) {
  return json_array_of<std::int64_t>(v, json_i64);
}
// These bytes arrive as a JSON array of numbers, each read by json_u8; a raw bytes payload fails
// earlier, in arg_member.
JsonResult<std::vector<std::uint8_t>> json_bytes(const JsonValue& v) {
  return json_array_of<std::uint8_t>(v, json_u8);
}
// Each element goes through json_path, so the rule that a path is absolute holds for lists as
// well.
JsonResult<std::vector<std::filesystem::path>> json_paths(const JsonValue& v) {
  return json_array_of<std::filesystem::path>(v, json_path);
}

}  // namespace

ArgResult<std::int64_t> arg_i64(const CommandArgs& c, std::string_view key) {
  return arg_required<std::int64_t>(c, key, json_i64);
}
ArgResult<std::uint32_t> arg_u32(const CommandArgs& c, std::string_view key) {
  return arg_required<std::uint32_t>(c, key, json_u32);
}
ArgResult<std::uint8_t> arg_u8(const CommandArgs& c, std::string_view key) {
  return arg_required<std::uint8_t>(c, key, json_u8);
}
ArgResult<bool> arg_bool(const CommandArgs& c, std::string_view key) {
  return arg_required<bool>(c, key, json_bool);
}
ArgResult<double> arg_f64(const CommandArgs& c, std::string_view key) {
  return arg_required<double>(c, key, json_f64);
}
ArgResult<float> arg_f32(const CommandArgs& c, std::string_view key) {
  return arg_required<float>(c, key, json_f32);
}
ArgResult<std::string> arg_string(const CommandArgs& c, std::string_view key) {
  return arg_required<std::string>(c, key, json_string);
}
ArgResult<std::filesystem::path> arg_path(const CommandArgs& c, std::string_view key) {
  return arg_required<std::filesystem::path>(c, key, json_path);
}
ArgResult<std::filesystem::path> arg_destination(const CommandArgs& c, std::string_view key) {
  return arg_required<std::filesystem::path>(c, key, json_destination);
}
ArgResult<std::vector<std::int64_t>> arg_file_ids(const CommandArgs& c, std::string_view key) {
  return arg_required<std::vector<std::int64_t>>(c, key, json_ids);
}
ArgResult<std::vector<std::uint8_t>> arg_bytes(const CommandArgs& c, std::string_view key) {
  return arg_required<std::vector<std::uint8_t>>(c, key, json_bytes);
}
ArgResult<std::vector<std::filesystem::path>> arg_paths(const CommandArgs& c, std::string_view key) {
  return arg_required<std::vector<std::filesystem::path>>(c, key, json_paths);
}
ArgResult<std::map<std::string, std::string>> arg_string_map(const CommandArgs& c, std::string_view key) {
  return arg_required<std::map<std::string, std::string>>(c, key, json_string_map);
}
// Here and in the optional readers below, only a missing key or null counts as absent; a value of
// the wrong kind is still an error.
ArgResult<std::optional<std::string>> arg_opt_string(const CommandArgs& c, std::string_view key) {
  return arg_optional<std::string>(c, key, json_string);
}
ArgResult<std::optional<double>> arg_opt_f64(const CommandArgs& c, std::string_view key) {
  return arg_optional<double>(c, key, json_f64);
}
ArgResult<std::optional<std::int64_t>> arg_opt_i64(const CommandArgs& c, std::string_view key) {
  return arg_optional<std::int64_t>(c, key, json_i64);
}
ArgResult<std::optional<bool>> arg_opt_bool(const CommandArgs& c, std::string_view key) {
  return arg_optional<bool>(c, key, json_bool);
}
// A relative path that is present is refused as in arg_path, not treated as absent.
ArgResult<std::optional<std::filesystem::path>> arg_opt_path(const CommandArgs& c, std::string_view key) {
  return arg_optional<std::filesystem::path>(c, key, json_path);
}

}  // namespace zv
