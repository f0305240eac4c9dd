// Starting a repair of a library file: one at a time, refused ("repair.busy") before the file is looked
// up, so that a busy repair is the answer whatever the id. Command threads.
#pragma once

#include <cstdint>

#include "app/src/repair/repair_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;
struct LibraryService;
struct RepairsState;

AppResult<std::int64_t> repair_start(JobManager& jobs, const LibraryService& library,
                                     const RepairsState& repairs, std::int64_t file_id,
                                     RepairSettings settings);

}  // namespace zv
