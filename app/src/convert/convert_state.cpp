// The ffmpeg folder, its record, the system's ffmpeg, the view and the removal.
#include "app/src/convert/convert_state.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <system_error>

#include "app/src/convert/ffmpeg_build.h"
#include "app/src/convert/ffmpeg_source.h"
#include "app/src/core/reveal.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

// Copies of a ConvertState point at one cache, so a probe made through one copy serves the others.
// The mutex guards `probed` and is not held while an ffmpeg child runs.
struct SystemFfmpegCache {
  // Ties a verdict to one state of the file. When the stamp shows another write at the same path,
  // the keys differ and the file is probed again.
  struct Key {
    std::string path;
    FileStamp stamp;
    friend bool operator==(const Key& a, const Key& b) {
      return a.path == b.path && same_file_write(a.stamp, b.stamp);
    }
  };
  // A probe that could not be run is stored like a refused build, with no version, and holds until
  // the file's stamp changes.
  struct Verdict {
    Key key;
    std::optional<std::string> version;  // none for a refused build
  };
  std::mutex mutex;
  // By path: the file last probed there and its verdict.
  std::map<std::string, Verdict> probed;
};

namespace {

constexpr const char* kExeName = "ffmpeg";

// Nothing for a path that is missing, not a regular file or not executable by this process; the
// search then goes on to the next folder.
std::optional<SystemFfmpegCache::Key> file_key(const fs::path& p) {
  const auto stamp = regular_file_stamp(p);
  if (!stamp || ::access(p.c_str(), X_OK) != 0) return std::nullopt;
  return SystemFfmpegCache::Key{path_text(p), *stamp};
}

}  // namespace

std::string_view item_state_name(ItemState s) {
  switch (s) {
    case ItemState::Pending:
      return "pending";
    case ItemState::Running:
      return "running";
    case ItemState::Done:
      return "done";
    case ItemState::Failed:
      return "failed";
    case ItemState::Skipped:
      return "skipped";
  }
  // Reached only by a value outside the enumeration, since the switch returns for each named
  // state.
  return "pending";
}

ConvertState ffmpeg_state_new(fs::path ffmpeg_dir, ChangeNotifier notifier) {
  ConvertState s;
  s.ffmpeg_dir = std::move(ffmpeg_dir);
  s.notifier = std::move(notifier);
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is unset. The empty text then makes the system search end after
  // one empty entry, with nothing found.
  s.search_path = path ? path : "";
  s.system_cache = std::make_shared<SystemFfmpegCache>();
  return s;
}

// The member names must stay those that ffmpeg_info_from_text asks for, or a written record no
// longer reads back and the installation counts as absent.
std::string ffmpeg_info_to_text(const FfmpegInfo& info) {
  JsonValue v = JsonValue::object();
  v.set("version", info.version);
  v.set("installedAt", info.installed_at);
  v.set("sizeBytes", info.size_bytes);
  return json_write_pretty(v, 2);
}

JsonResult<FfmpegInfo> ffmpeg_info_from_text(std::string_view text) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  ZV_TRY_ASSIGN(JsonRecord r,
                JsonRecord::open(v, "struct FfmpegInfo", {"version", "installedAt", "sizeBytes"}));
  FfmpegInfo info;
  ZV_TRY_ASSIGN(info.version, r.required("version", json_string));
  ZV_TRY_ASSIGN(info.installed_at, r.required("installedAt", json_i64));
  ZV_TRY_ASSIGN(info.size_bytes, r.required("sizeBytes", json_u64));
  return info;
}

// An unreadable record, malformed JSON and a missing executable all give the same empty answer, so
// callers fall back to the system's ffmpeg instead of reporting an error.
std::optional<FfmpegInfo> ffmpeg_info_read(const fs::path& ffmpeg_dir) {
  auto text = user_file_read_small(ffmpeg_dir / "ffmpeg.json", 1 << 20);
  if (!text.ok()) return std::nullopt;
  auto info = ffmpeg_info_from_text(text.value());
  if (!info.ok()) return std::nullopt;
  // The record can outlive the program. Without this test ffmpeg_exe_path would hand out a path
  // with nothing behind it.
  if (!regular_file_exists(ffmpeg_dir / kExeName)) return std::nullopt;
  return std::move(info).value();
}

AppResult<void> ffmpeg_info_write(const fs::path& ffmpeg_dir, const FfmpegInfo& info) {
  return file_write_atomic(ffmpeg_dir / "ffmpeg.json", ffmpeg_info_to_text(info));
}

// With "/data/ffmpeg" this gives "/data/ffmpeg.download". replace_extension swaps an existing
// ending, so a folder named "ff.x" would become "ff.download"; the staging folder follows the same
// rule.
fs::path ffmpeg_download_dir(const fs::path& ffmpeg_dir) {
  fs::path p = ffmpeg_dir;
  return p.replace_extension("download");
}

fs::path ffmpeg_staging_dir(const fs::path& ffmpeg_dir) {
  fs::path p = ffmpeg_dir;
  return p.replace_extension("staging");
}

// Walks the search path in order and returns at the first accepted build. A cache hit costs a file
// check; a miss runs the program and may wait for the probe's time limit. Two threads that miss
// together both probe, and the later one's verdict stays.
std::optional<SystemFfmpeg> ffmpeg_system_find(const ConvertState& state) {
  std::string_view rest = state.search_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    // For "/usr/bin:/bin" the colon is at 8, so the first entry is "/usr/bin" and dropping 9
    // characters leaves "/bin". There find gives npos, substr takes the whole rest and the loop
    // ends after it.
    const std::string_view dir = rest.substr(0, colon);
    // Only absolute entries: an empty or relative one would name the current folder.
    if (!dir.empty() && dir.front() == '/') {
      const fs::path exe = fs::path(std::string(dir)) / kExeName;
      if (auto key = file_key(exe)) {
        std::optional<std::string> version;
        bool known = false;
        if (state.system_cache) {
          // The lock ends with this block, before the probe, so a slow ffmpeg does not hold up
          // other lookups.
          std::lock_guard lock(state.system_cache->mutex);
          auto it = state.system_cache->probed.find(key->path);
          if (it != state.system_cache->probed.end() && it->second.key == *key) {
            version = it->second.version;
            known = true;
          }
        }
        if (!known) {
          auto text = ffmpeg_version_probe(exe);
          if (text.ok()) {
            auto checked = ffmpeg_check_build(text.value(), LicenceCheck::Any);
            if (checked.ok()) version = std::move(checked).value();
          }
          if (state.system_cache) {
            std::lock_guard lock(state.system_cache->mutex);
            state.system_cache->probed[key->path] = {*key, version};
          }
        }
        // A known refusal arrives here with no version: the search moves on to the next folder
        // without running that file again.
        if (version) return SystemFfmpeg{exe, *version};
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> ffmpeg_exe_path(const ConvertState& state) {
  if (ffmpeg_info_read(state.ffmpeg_dir)) return state.ffmpeg_dir / kExeName;
  if (auto sys = ffmpeg_system_find(state)) return sys->path;
  return std::nullopt;
}

// The lambda holds its own copy of the state, so it may outlive the caller's. It looks again at
// each call and so notices an installation or removal made after it was created.
FfmpegLocator ffmpeg_locator(const ConvertState& state) {
  return [state] { return ffmpeg_exe_path(state); };
}

// A missing output or error is written as null, so the four members are present in every item.
JsonValue convert_item_to_value(const ConvertItem& item) {
  JsonValue v = JsonValue::object();
  v.set("source", item.source);
  v.set("output", JsonValue::opt(item.output));
  v.set("state", std::string(item_state_name(item.state)));
  v.set("error", item.error ? apperror_to_json_value(*item.error) : JsonValue());
  return v;
}

JsonValue convert_view_body(const ConvertState& state) {
  // Stays null when neither an installed nor a system ffmpeg is found.
  JsonValue ffmpeg;
  if (auto info = ffmpeg_info_read(state.ffmpeg_dir)) {
    ffmpeg = JsonValue::object();
    ffmpeg.set("version", info->version);
    ffmpeg.set("installedAt", info->installed_at);
    ffmpeg.set("sizeBytes", info->size_bytes);
    ffmpeg.set("system", false);
  } else if (auto sys = ffmpeg_system_find(state)) {
    // Not ours: no installation time, no size to free, nothing the removal would touch.
    ffmpeg = JsonValue::object();
    ffmpeg.set("version", sys->version);
    ffmpeg.set("path", path_text(sys->path));
    ffmpeg.set("system", true);
  }
  const FfmpegArchive archive = ffmpeg_archive();
  const std::optional<AppError> unavailable = ffmpeg_download_unavailable(archive);
  JsonValue items = JsonValue::array();
  {
    // Taken only after the ffmpeg lookups, which may run a probe, so that code updating the items
    // waits no longer than the copying takes.
    std::lock_guard lock(*state.items_mutex);
    for (const ConvertItem& item : *state.items) items.push(convert_item_to_value(item));
  }
  JsonValue v = JsonValue::object();
  v.set("ffmpeg", std::move(ffmpeg));
  v.set("downloadBytes", archive.size);
  v.set("unavailable", unavailable ? apperror_to_json_value(*unavailable) : JsonValue());
  v.set("items", std::move(items));
  return v;
}

AppResult<void> ffmpeg_remove_body(const ConvertState& state) {
  for (const fs::path& dir : {state.ffmpeg_dir, ffmpeg_download_dir(state.ffmpeg_dir)}) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    // A folder that is already gone counts as removed, so the removal also succeeds when nothing
    // is installed.
    if (ec && ec != std::errc::no_such_file_or_directory) return Err{apperror_from_io(ec)};
  }
  // Comes after both deletions, so a listener that reads the view again finds the new state on
  // disk.
  state.notifier();
  return {};
}

AppResult<void> convert_reveal_output(const ConvertState& state, const std::string& path) {
  bool listed = false;
  {
    // Covers the scan alone; the file check and the start of the file manager run without the
    // lock. Items that have no output yet cannot match.
    std::lock_guard lock(*state.items_mutex);
    for (const ConvertItem& item : *state.items) listed = listed || (item.output && *item.output == path);
  }
  if (!listed || !regular_file_exists(fs::path(path))) return Err{app_error_new("convert.outputMissing")};
  return reveal_in_file_manager(fs::path(path));
}

}  // namespace zv
