// The file-saving bodies. A save replaces the destination whole or not at all: a failed write leaves the
// user's earlier file as it was. No folder is created.
#include "app/src/commands/file_save_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "app/src/commands/call.h"
#include "app/src/core/file_write.h"
#include "app/src/core/path_text.h"
#include "app/src/core/utf8.h"

namespace zv::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kTextExtensions = {"txt", "lab", "csv", "cho", "lrc", "srt", "vtt"};

bool absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

bool one_of(const std::optional<std::string>& ext, std::span<const std::string_view> set) {
  if (!ext) return false;
  for (std::string_view s : set)
    if (*ext == s) return true;
  return false;
}

AppResult<void> save(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto written = file_write_atomic(path, bytes);
  if (written.ok()) return Ok{};
  const auto& params = written.error().params;
  const auto detail = params.find("detail");
  return Err{
      app_error_new("export.writeFailed").with("detail", detail == params.end() ? "" : detail->second)};
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::optional<std::string> save_path_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!utf8_valid(ext)) return std::nullopt;
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

void cmd_file_save_text(Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(content, arg_string(call.args(), "content"));
  const std::string& text = path.native();
  const auto ext = save_path_extension(text);
  if (!absolute(text) || !one_of(ext, kTextExtensions))
    return call.fail(app_error_new("export.invalidTextFile").with("path", path_text(path)));
  call.answer(save(path, bytes_of(content)));
}

void cmd_file_save_midi(Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(bytes, arg_bytes(call.args(), "bytes"));
  static constexpr std::array<std::string_view, 2> kMidi = {"mid", "midi"};
  static constexpr std::array<std::uint8_t, 4> kHeader = {'M', 'T', 'h', 'd'};
  const std::string& text = path.native();
  const bool header = bytes.size() >= 4 && std::equal(kHeader.begin(), kHeader.end(), bytes.begin());
  if (!absolute(text) || !one_of(save_path_extension(text), kMidi) || !header)
    return call.fail(app_error_new("export.invalidMidiFile").with("path", path_text(path)));
  call.answer(save(path, bytes));
}

}  // namespace zv::commands
