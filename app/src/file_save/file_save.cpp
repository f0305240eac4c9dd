/*
 * Writes text or MIDI content to a chosen path after checking it. Both entry points run in the
 * same order: name length, then destination and extension (for MIDI the header too), then an
 * atomic write. Nothing is written unless the checks pass.
 */
#include "app/src/file_save/file_save.h"

#include <algorithm>
#include <array>

#include "app/src/core/destination_name.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/ascii_case.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kTextExtensions = {"txt", "lab", "csv", "cho", "lrc", "srt", "vtt"};
constexpr std::array<std::string_view, 2> kMidiExtensions = {"mid", "midi"};
constexpr std::array<std::uint8_t, 4> kMidiHeader = {'M', 'T', 'h', 'd'};

// Absolute, and naming nothing a saved file could not replace (a folder, a device, a FIFO, a socket).
bool acceptable(const fs::path& path) {
  return path_absolute(path) && replaceable_destination(path).ok();
}

// Compares exactly, so it relies on the lower-casing done by save_path_extension; a missing
// extension matches nothing.
bool one_of(const std::optional<std::string>& ext, std::span<const std::string_view> set) {
  if (!ext) return false;
  for (std::string_view s : set)
    if (*ext == s) return true;
  return false;
}

AppResult<void> save(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto written = file_write_atomic(path, bytes);
  if (written.ok()) return Ok{};
  // Keeps only the detail of the write error, under the export code; without one the detail is
  // empty.
  const auto& params = written.error().params;
  const auto detail = params.find("detail");
  return Err{app_error_new("export.writeFailed", detail == params.end() ? "" : detail->second)};
}

}  // namespace

std::optional<std::string> save_path_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // "a.b.TXT" gives "txt", while ".txt" has its last point at 0 and gives nothing. ".." needs its
  // own test, as its last point is at 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!utf8_valid(ext)) return std::nullopt;
  return ascii_lower(ext);
}

AppResult<void> file_save_text(const fs::path& path, const std::string& content) {
  // Comes first so that a name too long gets its own error rather than the one for an invalid
  // file.
  ZV_TRY(destination_name_fits(path));
  if (!acceptable(path) || !one_of(save_path_extension(path.native()), kTextExtensions))
    return Err{apperror_add_param_str(app_error_new("export.invalidTextFile"), "path", path_text(path))};
  return save(path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
}

AppResult<void> file_save_midi(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The size test must come first: std::equal reads four bytes, which shorter input does not have.
  const bool header = bytes.size() >= 4 && std::equal(kMidiHeader.begin(), kMidiHeader.end(), bytes.begin());
  ZV_TRY(destination_name_fits(path));
  if (!acceptable(path) || !one_of(save_path_extension(path.native()), kMidiExtensions) || !header)
    return Err{apperror_add_param_str(app_error_new("export.invalidMidiFile"), "path", path_text(path))};
  return save(path, bytes);
}

}  // namespace zv
