// The karaoke requests that start jobs on a library file: the preparation, which chooses its models and
// is kept apart from other AI work, and the video render of a prepared song, which never is. Command
// threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/karaoke/karaoke_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {
class JobManager;
struct LibraryService;
}  // namespace zv

namespace zv::karaoke {

struct KaraokeState;

// The busy rule answers before the file is looked up; the admission itself is the task's guard, looked
// at and inserted under one hold of the manager's lock, with the runtime guard held meanwhile so that a
// check or removal cannot start in between. The transcription model suits the runtime as it is now.
AppResult<std::int64_t> karaoke_start(JobManager& jobs, const LibraryService& library,
                                      const KaraokeState& state, std::int64_t file_id,
                                      std::optional<std::string> language);
// The song is named by the library, whatever the request's content hash.
AppResult<std::int64_t> karaoke_render_start(JobManager& jobs, const LibraryService& library,
                                             const KaraokeState& state, std::int64_t file_id,
                                             RenderRequest request);

}  // namespace zv::karaoke
