// Reading library files again: the import job over the paths their rows hold now, so that a file edited
// elsewhere gets its hash, analysis and tags anew.
#pragma once

#include <cstdint>
#include <vector>

#include "app/src/jobs/job_entry.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct LibraryService;

// Every id resolved first, in order: the first whose row is unknown or whose file is gone
// ("library.missing" {path}) is the answer, and no job is made.
AppResult<JobTask> library_reread_job_spec(const LibraryService& lib, const std::vector<std::int64_t>& ids);

}  // namespace zv
