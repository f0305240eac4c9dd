// The peaks of an open project's track for its waveform: those stored under the content the track
// records when they fit its length, else those of what its file holds now (computed and kept when
// missing). Command threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct LibraryService;
struct ProjectService;

// One byte per 512 frames. "project.notOpen", "project.trackNotFound", "library.missing" {path} when
// nothing is stored and the source is not a regular file, then the probe's and the decoder's errors.
AppResult<std::vector<std::uint8_t>> project_track_peaks(ProjectService& projects,
                                                         const LibraryService& library,
                                                         const std::string& track_id);

}  // namespace zv
