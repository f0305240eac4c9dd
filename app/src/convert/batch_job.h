// The "convert.batch" job: the request check that builds it, its body (one ffmpeg run per file, each
// into a fresh name beside its source or in the destination folder), the retry of both conversion
// kinds, and the guard that keeps batches, installations and removals apart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/src/convert/convert_request.h"
#include "app/src/convert/convert_state.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobHandle;

inline constexpr const char* kConvertBatchKind = "convert.batch";
inline constexpr const char* kConvertInstallKind = "convert.ffmpeg.install";

// An active batch or installation holds back every new one of either kind ("convert.busy"), whichever
// way it is queued: the command or a retry.
JobTaskGuard convert_task_guard();

// In order: ffmpeg found ("convert.ffmpegMissing"), files not empty ("convert.noFiles"), at most 1000
// ("convert.tooMany" {max}), each an absolute path of a regular file ("convert.sourceMissing" {path}),
// `dest` an absolute existing folder ("settings.invalidDir" {path}), the options. The pausable task.
AppResult<JobTask> convert_batch_job_spec(const ConvertState& state, ConvertRequest request);

// "<stem>.<ext>", else "<stem> (2).<ext>", "<stem> (3).<ext>" ...: the first name under which nothing
// exists in `folder` (a dangling link counts as something).
std::filesystem::path convert_output_path(const std::filesystem::path& folder,
                                          const std::filesystem::path& source, std::string_view extension);

// Job thread. Publishes every item's state; a failed file does not stop the batch.
AppResult<void> convert_batch_job(const ConvertState& state, const ConvertRequest& request, JobHandle& job);

// The retry of "convert.batch" (the stored request checked again) and "convert.ffmpeg.install".
std::optional<JobTask> convert_rebuild_task(const ConvertState& state, const std::string& kind,
                                            const JsonValue& params);
void convert_register_retry(JobRebuildTable& table, const ConvertState& state);

}  // namespace zv
