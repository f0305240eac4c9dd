// The conversion area's part of Core: the ffmpeg folder (data root / "ffmpeg", made by an installation),
// its record ffmpeg.json, the notifier of "convert:changed" and the items of the latest batch. Copies
// share the notifier and the item list. Whether ffmpeg is present is read from the disk at every call.
//
// Where nothing is installed, an `ffmpeg` found on PATH is used once its `-version` output passes the
// build check without the licence test (the program is GPL, so a GPL build is fine); an installed build
// always wins over it, and removal never touches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/core/events.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

inline constexpr std::uint64_t kFfmpegDownloadBytes = 81596952;

struct FfmpegInfo {
  std::string version;
  std::int64_t installed_at = 0;  // ms since the Unix epoch
  std::uint64_t size_bytes = 0;   // every file of the folder but ffmpeg.json
  friend bool operator==(const FfmpegInfo&, const FfmpegInfo&) = default;
};

enum class ItemState { Pending, Running, Done, Failed, Skipped };
std::string_view item_state_name(ItemState s);

struct ConvertItem {
  std::string source;  // as written in the request
  std::optional<std::string> output;
  ItemState state = ItemState::Pending;
  std::optional<AppError> error;
};

// The system ffmpeg's probe, kept while the file it was made from stays the same.
struct SystemFfmpegCache;

struct ConvertState {
  std::filesystem::path ffmpeg_dir;
  ChangeNotifier notifier;
  std::shared_ptr<std::mutex> items_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<ConvertItem>> items = std::make_shared<std::vector<ConvertItem>>();
  // The PATH searched for a system ffmpeg (taken from the environment at start-up).
  std::string search_path;
  std::shared_ptr<SystemFfmpegCache> system_cache;
};

// Creates no folder.
ConvertState ffmpeg_state_new(std::filesystem::path ffmpeg_dir, ChangeNotifier notifier);

// The record's JSON: pretty, members in order.
std::string ffmpeg_info_to_text(const FfmpegInfo& info);
// Strict: an object with all three members (or an array of three), only white space after it.
JsonResult<FfmpegInfo> ffmpeg_info_from_text(std::string_view text);
// The record of a present installation (ffmpeg.json reads and `ffmpeg` is a regular file), or nothing.
std::optional<FfmpegInfo> ffmpeg_info_read(const std::filesystem::path& ffmpeg_dir);
// Writes ffmpeg.json atomically.
AppResult<void> ffmpeg_info_write(const std::filesystem::path& ffmpeg_dir, const FfmpegInfo& info);

// The folder's siblings: "ffmpeg.download" and "ffmpeg.staging".
std::filesystem::path ffmpeg_download_dir(const std::filesystem::path& ffmpeg_dir);
std::filesystem::path ffmpeg_staging_dir(const std::filesystem::path& ffmpeg_dir);

struct SystemFfmpeg {
  std::filesystem::path path;
  std::string version;
};
// The first executable regular `ffmpeg` of the state's search path that passes the probe, or nothing.
std::optional<SystemFfmpeg> ffmpeg_system_find(const ConvertState& state);

// The installed executable, else the system's, else nothing.
std::optional<std::filesystem::path> ffmpeg_exe_path(const ConvertState& state);
// A locator for the library and the other users of ffmpeg.
FfmpegLocator ffmpeg_locator(const ConvertState& state);

// The answer of convert_view and convert_ffmpeg_remove: {"ffmpeg", "downloadBytes", "unavailable",
// "items"}. The installed build shows as its record with "system" false; a system ffmpeg, which the
// removal never touches, as {"version", "path", "system": true}. "unavailable" is why this build cannot
// download one (an AppError), or null.
JsonValue convert_view_body(const ConvertState& state);
JsonValue convert_item_to_value(const ConvertItem& item);

// Removes the installed folder, then the download folder; "io.error" {detail} stops it at once.
AppResult<void> ffmpeg_remove_body(const ConvertState& state);

// Shows an output of the current batch in the file manager: `path` must equal an item's output byte for
// byte and still name a regular file, else "convert.outputMissing"; "io.error" {detail} when nothing
// can be started. Any thread, never waits for the file manager.
AppResult<void> convert_reveal_output(const ConvertState& state, const std::string& path);

}  // namespace zv
