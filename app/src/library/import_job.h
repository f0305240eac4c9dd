// The import job ("library.import"): walks the given files and folders, keeps the accepted audio files,
// and for each one hashes it, decodes it once (peaks, tempo and key), saves its cover and upserts its
// row. A file that fails is logged and skipped; the job fails only when nothing could be imported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/library/library_service.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// Pausable task with params {"paths": [...]} in the given order.
JobTask library_import_job_spec(const LibraryService& lib, std::vector<std::string> paths);
// The retry rebuild: nothing unless `paths` is a list of texts.
std::optional<JobTask> library_import_job_from_params(const LibraryService& lib, const JsonValue& params);

// Walk, absolute and normal form, path order, duplicates dropped. Symbolic links met inside folders are
// not followed; given paths are.
std::vector<std::filesystem::path> library_import_candidates(const std::vector<std::string>& paths,
                                                             const std::vector<std::string>& extensions);

AppResult<void> library_import_job(JobHandle& job, const LibraryService& lib,
                                   const std::vector<std::string>& paths);

}  // namespace zv
