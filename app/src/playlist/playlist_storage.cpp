#include "app/src/playlist/playlist_storage.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/src/core/dir_walk.h"
#include "app/src/core/io_error.h"
#include "app/src/core/path_text.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/lookups.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIdBytes = 64;

// A name with a dot anywhere but as its first character: ".work" folders, the cache's ".json" files.
bool has_extension(const fs::path& name) {
  const std::string& s = name.native();
  return s.find('.', 1) != std::string::npos;
}

std::optional<PlaylistRender> read_render_folder(const fs::path& folder) {
  auto text = library_read_report_text(folder / "render.json");
  if (!text) return std::nullopt;
  auto render = playlist_render_from_json(*text);
  if (!render.ok()) return std::nullopt;
  PlaylistRender r = std::move(render).value();
  // The recorded dir is where the folder was when it was written; after the data root moves it names
  // nothing, and the listening project would link a missing mix.
  r.dir = path_text(folder);
  return r;
}

AppError invalid() {
  return app_error_new("playlist.invalid");
}

}  // namespace

bool playlist_id_chars_ok(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

bool playlist_id_ok(std::string_view id) {
  return id.size() <= kMaxIdBytes && playlist_id_chars_ok(id);
}

fs::path playlist_loudness_dir(const PlaylistsState& state) {
  return state.dir / "loudness";
}

fs::path playlist_loudness_path(const PlaylistsState& state, std::string_view sha256) {
  return playlist_loudness_dir(state) / (std::string(sha256) + ".json");
}

std::optional<SongLoudness> playlist_cached_loudness(const PlaylistsState& state, std::string_view sha256) {
  // A content key that could leave the cache folder names no cached file.
  if (sha256.empty() || sha256.find('/') != std::string_view::npos || sha256 == "." || sha256 == "..")
    return std::nullopt;
  auto text = library_read_report_text(playlist_loudness_path(state, sha256));
  if (!text) return std::nullopt;
  auto l = song_loudness_from_json(*text);
  if (!l.ok()) return std::nullopt;
  return std::move(l).value();
}

AppResult<std::optional<PlaylistRender>> playlist_read_render(const PlaylistsState& state,
                                                              std::string_view id) {
  if (!playlist_id_chars_ok(id)) return Err{invalid()};
  const fs::path plan = state.dir / std::string(id);
  std::optional<PlaylistRender> best;
  auto names = dir_sorted_names(plan);
  if (!names) return best;
  for (const fs::path& name : *names) {
    if (has_extension(name)) continue;
    auto r = read_render_folder(plan / name);
    if (!r) continue;
    if (!best || r->rendered_at >= best->rendered_at) best = std::move(r);
  }
  return best;
}

void playlist_prune_other_renders(const PlaylistsState& state, std::string_view id, std::string_view keep) {
  if (!playlist_id_chars_ok(id)) return;
  const fs::path plan = state.dir / std::string(id);
  auto names = dir_sorted_names(plan);
  if (!names) return;
  const bool keep_found = std::any_of(names->begin(), names->end(), [&](const fs::path& n) {
    std::error_code ec;
    return !has_extension(n) && path_text(plan / n) == keep &&
           fs::is_directory(fs::symlink_status(plan / n, ec));
  });
  if (!keep_found) return;
  for (const fs::path& name : *names) {
    if (has_extension(name)) continue;
    const fs::path path = plan / name;
    if (path_text(path) == keep) continue;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
}

AppResult<void> playlist_forget_plan(const PlaylistsState& state, std::string_view id) {
  // "loudness" is a valid plan id but names the cache: forgetting it would throw every measure away.
  if (!playlist_id_chars_ok(id) || id == "loudness") return Err{invalid()};
  std::error_code ec;
  fs::remove_all(state.dir / std::string(id), ec);
  state.notifier();
  if (ec && ec != std::errc::no_such_file_or_directory) return Err{apperror_from_io(ec)};
  return Ok{};
}

AppResult<void> playlist_forget(JobManager& jobs, const PlaylistsState& state, std::string_view id) {
  if (!playlist_id_chars_ok(id) || id == "loudness") return Err{invalid()};
  for (const JobView& v : jobs.list_snapshot()) {
    if (v.kind == kPlaylistRenderKind && job_state_unfinished(v.state)) return app_err("playlist.busy");
  }
  return playlist_forget_plan(state, id);
}

}  // namespace zv
