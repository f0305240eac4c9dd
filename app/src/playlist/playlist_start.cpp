/*
 * Starts the playlist's jobs and answers the new job's id. Songs are resolved before a measure is
 * queued, so a failed lookup leaves no job behind.
 */
#include "app/src/playlist/playlist_start.h"

#include <utility>

#include "app/src/jobs/job_enqueue.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/playlist/playlist_jobs.h"
#include "app/src/playlist/playlist_storage.h"

namespace zv {

AppResult<std::int64_t> playlist_measure_start(JobManager& jobs, const LibraryService& library,
                                               const PlaylistsState& state,
                                               const std::vector<std::int64_t>& ids) {
  ZV_TRY_ASSIGN(std::vector<PlaylistSong> songs, playlist_lookup_songs(library, ids));
  return jobs.enqueue(playlist_measure_job_spec(state, std::move(songs)));
}

AppResult<std::int64_t> playlist_render_start(JobManager& jobs, const LibraryService& library,
                                              const PlaylistsState& state, const PlaylistPlan& plan) {
  // Has to stay ahead of building the spec: an invalid plan sent during another render answers
  // playlist.busy, not playlist.invalid.
  ZV_TRY(jobs_guard_clear(jobs, playlist_render_guard()));
  return enqueue_built(jobs, playlist_render_plan_job_spec(state, library, plan));
}

}  // namespace zv
