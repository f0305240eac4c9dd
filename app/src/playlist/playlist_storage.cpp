#include "app/src/playlist/playlist_storage.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/src/core/dir_walk.h"
#include "app/src/jobs/job_enqueue.h"
#include "app/src/library/lookups.h"
#include "app/src/playlist/playlist_jobs.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIdBytes = 64;
constexpr std::string_view kLoudnessFolder = "loudness";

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

// Removes `dir` with everything in it, except the entries of `keep` and the folders that lead to them.
// Links are removed, never followed. The first failure is kept in `ec`; the walk goes on.
void remove_all_but(const fs::path& dir, const std::vector<fs::path>& keep, std::error_code& ec) {
  if (std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return path_eq(k, dir); })) return;
  const bool leads_to_kept =
      std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return path_within(dir, k); });
  std::error_code status_ec;
  if (!leads_to_kept || !fs::is_directory(fs::symlink_status(dir, status_ec))) {
    std::error_code removed;
    fs::remove_all(dir, removed);
    if (removed && !ec) ec = removed;
    return;
  }
  auto names = dir_sorted_names(dir);
  if (!names) return;
  for (const fs::path& name : *names) remove_all_but(dir / name, keep, ec);
}

// The files of `linked` inside the plan folder that still exist, each once.
std::vector<fs::path> files_to_keep(const fs::path& plan, const std::vector<fs::path>& linked) {
  std::vector<fs::path> keep;
  for (const fs::path& p : linked) {
    const bool known =
        std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return path_eq(k, p); });
    std::error_code missing;
    // A file already gone needs no keeping: its render folder goes with the rest.
    if (!known && path_within(plan, p) && !path_eq(plan, p) && fs::exists(fs::symlink_status(p, missing)))
      keep.push_back(p.lexically_normal());
  }
  return keep;
}

}  // namespace

bool playlist_id_chars_ok(std::string_view id) {
  // "loudness" passes the character rule but names the cache's folder: a plan of that name would render
  // among the cache files and forgetting it would throw every measure away.
  if (id.empty() || id == kLoudnessFolder) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

bool playlist_id_ok(std::string_view id) {
  return id.size() <= kMaxIdBytes && playlist_id_chars_ok(id);
}

fs::path playlist_loudness_dir(const PlaylistsState& state) {
  return state.dir / std::string(kLoudnessFolder);
}

fs::path playlist_loudness_path(const PlaylistsState& state, std::string_view sha256) {
  return playlist_loudness_dir(state) / (std::string(sha256) + ".json");
}

std::optional<SongLoudness> playlist_cached_loudness(const PlaylistsState& state, std::string_view sha256) {
  // A content key that could leave the cache folder names no cached file.
  if (!sha256_text_valid(sha256)) return std::nullopt;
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

void playlist_sweep_unfinished(const PlaylistsState& state) {
  // Only real folders are walked: a link in their place is not the program's to clear.
  const auto own_folder = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
  };
  if (auto plans = dir_sorted_names(state.dir)) {
    for (const fs::path& name : *plans) {
      const fs::path plan = state.dir / name;
      if (name.native() == kLoudnessFolder || !own_folder(plan)) continue;
      dir_remove_leftovers(plan, [](std::string_view n) { return n.ends_with(".work"); });
    }
  }
  const fs::path loudness = playlist_loudness_dir(state);
  if (own_folder(loudness))
    dir_remove_leftovers(loudness, {}, [](std::string_view n) { return n.ends_with(".tmp"); });
}

void playlist_prune_other_renders(const PlaylistsState& state, std::string_view id, std::string_view keep,
                                  const std::vector<fs::path>& linked) {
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
  const std::vector<fs::path> kept = files_to_keep(plan, linked);
  for (const fs::path& name : *names) {
    if (has_extension(name)) continue;
    const fs::path path = plan / name;
    if (path_text(path) == keep) continue;
    std::error_code ec;
    remove_all_but(path, kept, ec);
  }
}

AppResult<std::vector<fs::path>> playlist_forget_plan(const PlaylistsState& state, std::string_view id,
                                                      const std::vector<fs::path>& linked) {
  if (!playlist_id_chars_ok(id)) return Err{invalid()};
  const fs::path plan = state.dir / std::string(id);
  const std::vector<fs::path> keep = files_to_keep(plan, linked);
  std::error_code ec;
  remove_all_but(plan, keep, ec);
  state.notifier();
  if (ec && ec != std::errc::no_such_file_or_directory) return Err{apperror_from_io(ec)};
  return keep;
}

AppResult<std::vector<fs::path>> playlist_forget(JobManager& jobs, const PlaylistsState& state,
                                                 std::string_view id, const std::vector<fs::path>& linked) {
  if (!playlist_id_chars_ok(id)) return Err{invalid()};
  ZV_TRY(jobs_guard_clear(jobs, playlist_render_guard()));
  return playlist_forget_plan(state, id, linked);
}

}  // namespace zv
