// The playlist jobs: the song lookup both share, the "playlist.measure" job that fills the loudness
// cache, and the "playlist.render" job with the plan checks, its task, its rebuild on a retry and the
// body that renders a plan into a new render folder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/playlist/playlist_records.h"
#include "app/src/playlist/playlist_storage.h"
#include "app/src/playlist/playlists_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct LibraryService;
class JobHandle;

inline constexpr std::size_t kPlaylistMaxSegments = 500;

// Each id in order (repeats kept): "store.error" {detail} from the library (an unknown id too), then
// "library.missing" {path} when the path names no existing file.
AppResult<std::vector<PlaylistSong>> playlist_lookup_songs(const LibraryService& library,
                                                           const std::vector<std::int64_t>& file_ids);

// The cached measurement of each id's content, in order (null where none): "store.error" {detail} for
// an id the library does not know.
AppResult<std::vector<std::optional<SongLoudness>>> playlist_loudness_of(
    const LibraryService& library, const PlaylistsState& state, const std::vector<std::int64_t>& file_ids);

// Measure: kind "playlist.measure", params {"fileIds"}, pausable.
JobTask playlist_measure_job_spec(const PlaylistsState& state, std::vector<PlaylistSong> songs);
// A retry looks the songs up again; nothing when the params do not read or the lookup fails.
std::optional<JobTask> playlist_measure_job_from_params(const PlaylistsState& state,
                                                        const LibraryService& library,
                                                        const JsonValue& params);
// Emits "playlist:changed" once on every way out.
AppResult<void> playlist_measure_job_run(JobHandle& job, const PlaylistsState& state,
                                         const std::vector<PlaylistSong>& songs);

// The plan checks in order; the first failure: "playlist.invalid", "playlist.empty",
// "playlist.tooMany" {max}.
AppResult<void> playlist_validate_plan(const PlaylistPlan& plan);
// Validates, looks the segments' songs up and builds the task.
AppResult<JobTask> playlist_render_plan_job_spec(const PlaylistsState& state, const LibraryService& library,
                                                 const PlaylistPlan& plan);
// One render at a time: "playlist.busy" while one is queued, running or paused.
JobTaskGuard playlist_render_guard();
// Validates again; "playlist.invalid" when `paths` does not match the segments. The task is guarded by
// playlist_render_guard, so a retry waits its turn as the command does.
AppResult<JobTask> playlist_render_job_spec(const PlaylistsState& state, PlaylistRenderRequest request);
// A retry uses the stored paths as they are (no lookup).
std::optional<JobTask> playlist_render_job_from_params(const PlaylistsState& state, const JsonValue& params);
// Emits "playlist:changed" once on every way out.
AppResult<void> playlist_render_job_run(JobHandle& job, const PlaylistsState& state,
                                        const PlaylistRenderRequest& request);

void playlist_register_retry(JobRebuildTable& table, const PlaylistsState& state,
                             const LibraryService& library);

}  // namespace zv
