// The playlists folder: plan folders holding one folder per render ("<T>" complete, "<T>.work" while
// it is built) and the "loudness" cache of measured songs. Reading and pruning take no lock: a render
// under construction is invisible until its folder is renamed in one step. Command or job threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/src/playlist/playlist_records.h"
#include "app/src/playlist/playlists_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;

inline constexpr const char* kPlaylistRenderKind = "playlist.render";
inline constexpr const char* kPlaylistMeasureKind = "playlist.measure";

// Non-empty, every byte among "-", "0"-"9", "a"-"z" (no length bound), and not "loudness", the name of
// the cache's folder.
bool playlist_id_chars_ok(std::string_view id);
// The plan rule: 1 to 64 such bytes.
bool playlist_id_ok(std::string_view id);

std::filesystem::path playlist_loudness_dir(const PlaylistsState& state);
std::filesystem::path playlist_loudness_path(const PlaylistsState& state, std::string_view sha256);

// The cached measurement of that content; none when the file is absent, unreadable or does not decode.
std::optional<SongLoudness> playlist_cached_loudness(const PlaylistsState& state, std::string_view sha256);

// The plan's latest render (largest renderedAt; the later name on a tie), its `dir` set to the folder
// actually read. "playlist.invalid" for an id breaking the character rule.
AppResult<std::optional<PlaylistRender>> playlist_read_render(const PlaylistsState& state,
                                                              std::string_view id);

// What killed jobs left in the playlists folder: every plan's "<T>.work" folders (a render's mix part
// file runs to hundreds of megabytes) and the temporaries of loudness entries. For start-up, before any
// playlist job runs.
void playlist_sweep_unfinished(const PlaylistsState& state);

// Removes every render folder of the plan but `keep`, except the files of `linked` (the sources of
// projects' tracks) that lie in them: another project may still play an older mix, and its track must
// not go missing. Does nothing unless `keep` names an existing render folder of this plan: a stale path
// would otherwise remove every render, the one in use too.
void playlist_prune_other_renders(const PlaylistsState& state, std::string_view id, std::string_view keep,
                                  const std::vector<std::filesystem::path>& linked);

// Removes the plan folder with everything in it but the files of `linked` (the sources of projects'
// tracks) that lie in it, then notifies (also on failure). A project's track never goes missing: its
// file stays where the project names it, everything else of its render goes, so the plan reads as never
// rendered. Answers the files kept. "playlist.invalid" for a bad id; "io.error" {detail} for a removal
// failure other than a missing folder.
AppResult<std::vector<std::filesystem::path>> playlist_forget_plan(
    const PlaylistsState& state, std::string_view id, const std::vector<std::filesystem::path>& linked);

// The same, refused with "playlist.busy" while a render job is queued, running or paused: it would
// remove the folder being written.
AppResult<std::vector<std::filesystem::path>> playlist_forget(
    JobManager& jobs, const PlaylistsState& state, std::string_view id,
    const std::vector<std::filesystem::path>& linked);

}  // namespace zv
