// The "loops.analyze" job: one decode of a library file (or one of its stems) through the loop analyzer,
// leaving <key>.<stem>.pk and <key>.<stem>.json in the loops folder; its task, and its rebuild for a
// retry from the stored {"id", "stem"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/library/library_service.h"
#include "app/src/loops/loops_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr const char* kLoopsAnalyzeKind = "loops.analyze";

// Kind "loops.analyze", parameters {"id": file id, "stem": the stem's name, or null for "mix"},
// pausable. Cannot fail.
JobTask loops_analyze_job_spec(const LoopsState& state, std::int64_t file_id, const SourcePath& source);

// A retry: "id" must be a JSON integer; "stem" counts only when it is a string. The audio is resolved
// again; nothing when that fails.
std::optional<JobTask> loops_analyze_job_from_params(const LoopsState& state, const LibraryService& library,
                                                     const JsonValue& params);
void loops_register_analyze_retry(JobRebuildTable& table, const LoopsState& state,
                                  const LibraryService& library);

// The body, on the job's thread. Emits "loops:changed" once on every way out. Nothing is written
// before the analysis is complete, and each file is replaced atomically under a name of its own.
AppResult<void> loops_analyze_job_run(JobHandle& job, const LoopsState& state, const SourcePath& source);

}  // namespace zv
