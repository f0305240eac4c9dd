// The playlist tool's requests that start jobs: the loudness measure of songs, and the render of a plan,
// one at a time. Command threads.
#pragma once

#include <cstdint>
#include <vector>

#include "app/src/playlist/playlist_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;
struct LibraryService;
struct PlaylistsState;

// The songs are looked up first: the first id without a library row or a file is the answer.
AppResult<std::int64_t> playlist_measure_start(JobManager& jobs, const LibraryService& library,
                                               const PlaylistsState& state,
                                               const std::vector<std::int64_t>& ids);
// "playlist.busy" while a render is unfinished, said before the plan is looked at.
AppResult<std::int64_t> playlist_render_start(JobManager& jobs, const LibraryService& library,
                                              const PlaylistsState& state, const PlaylistPlan& plan);

}  // namespace zv
