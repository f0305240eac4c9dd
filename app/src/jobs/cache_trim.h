// The cache trim job: deletes the least recently written cache files until the cache is down to a
// target size (everything for target 0), then prunes the emptied sub-folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/src/core/app_error.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/job_manager.h"

namespace zv {

// Kind "cache.trim", params {"targetBytes": target}, pausable.
JobTask cache_trim_job_spec(std::filesystem::path cache_dir, std::uint64_t target_bytes);
// The body. Job thread.
AppResult<void> cache_clear_job(JobHandle& job, const std::filesystem::path& cache_dir,
                                std::uint64_t target_bytes);
// Registers the rebuild of "cache.trim" jobs over this cache folder.
void register_cache_trim_retry(JobRebuildTable& table, std::filesystem::path cache_dir);
// Enqueues a trim to cacheMaxMb x 1 MiB when the cache is larger; answers the new job's id, or nothing
// when the cache is within the limit or the enqueue failed (ignored by design).
std::optional<std::int64_t> cache_trim_if_needed(JobManager& jobs, const std::filesystem::path& cache_dir,
                                                 std::uint32_t cache_max_mb);

}  // namespace zv
