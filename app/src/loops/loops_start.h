// The loop tool's requests that start jobs on a library file or one of its stems: the analysis, and the
// export of its loops, one at a time. Command threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/loops/loop_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;
struct LibraryService;
struct LoopsState;

AppResult<std::int64_t> loops_analyze_start(JobManager& jobs, const LibraryService& library,
                                            const LoopsState& loops, std::int64_t file_id,
                                            const std::optional<std::string>& stem);
// "loops.busy" while an export is unfinished, said before the file is looked up.
AppResult<std::int64_t> loops_export_start(JobManager& jobs, const LibraryService& library,
                                           const LoopsState& loops, std::int64_t file_id,
                                           const std::optional<std::string>& stem, LoopExportOptions options);

}  // namespace zv
