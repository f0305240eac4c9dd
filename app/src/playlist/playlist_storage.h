// The playlists folder: plan folders holding one folder per render ("<T>" complete, "<T>.work" while
// it is built) and the "loudness" cache of measured songs. Reading and pruning take no lock: a render
// under construction is invisible until its folder is renamed in one step. Command or job threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/src/core/app_error.h"
#include "app/src/playlist/playlist_records.h"
#include "app/src/playlist/playlists_state.h"

namespace zv {

class JobManager;

inline constexpr const char* kPlaylistRenderKind = "playlist.render";
inline constexpr const char* kPlaylistMeasureKind = "playlist.measure";

// Non-empty, every byte among "-", "0"-"9", "a"-"z" (no length bound).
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

// Removes every render folder of the plan but `keep`. Does nothing unless `keep` names an existing
// render folder of this plan: a stale path would otherwise remove every render, the one in use too.
void playlist_prune_other_renders(const PlaylistsState& state, std::string_view id, std::string_view keep);

// Removes the plan folder with everything in it, then notifies (also on failure). "playlist.invalid" for
// a bad id or "loudness" (the cache's folder); "io.error" {detail} for a removal failure other than a
// missing folder.
AppResult<void> playlist_forget_plan(const PlaylistsState& state, std::string_view id);

// The same, refused with "playlist.busy" while a render job is queued, running or paused: it would
// remove the folder being written.
AppResult<void> playlist_forget(JobManager& jobs, const PlaylistsState& state, std::string_view id);

}  // namespace zv
