// The cache trim job: deletes the least recently written cache files until the cache is down to a
// target size (everything for target 0), then prunes the emptied sub-folders. It works only in a folder
// the program marked as its own cache: ZORVANE_HOME may name a folder whose "cache" was there before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/src/core/storage_info.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/job_manager.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// At start, before the window's view or any job may write there: creates the cache folder when it is
// missing and marks it (kCacheMarkName); an existing folder that holds nothing but the program's own
// sub-folders (kCacheOwnFolders), or nothing at all, is marked too. An existing folder that holds anything
// else and no mark is not the program's: it stays as it is and a line on standard error says so. Answers
// whether the folder is marked. Main or set-up thread.
bool cache_dir_prepare(const std::filesystem::path& cache_dir);
// Whether the folder carries the mark (a regular file, not a link).
bool cache_dir_marked(const std::filesystem::path& cache_dir);

// Kind "cache.trim", params {"targetBytes": target}, pausable.
JobTask cache_trim_job_spec(std::filesystem::path cache_dir, std::uint64_t target_bytes);
// The body. Job thread. Trims run one at a time: a second one waits for the first to end before it
// measures. An unmarked folder that holds anything but the program's own sub-folders fails the job with
// "cache.foreignFolder" {path} before anything is touched; a missing or empty one has nothing to trim.
AppResult<void> cache_clear_job(JobHandle& job, const std::filesystem::path& cache_dir,
                                std::uint64_t target_bytes);
// Registers the rebuild of "cache.trim" jobs over this cache folder.
void register_cache_trim_retry(JobRebuildTable& table, std::filesystem::path cache_dir);
// Enqueues a trim to cacheMaxMb x 1 MiB when the cache is larger; answers the new job's id, or nothing
// when the cache is within the limit, is not marked, or the enqueue failed (ignored by design).
std::optional<std::int64_t> cache_trim_if_needed(JobManager& jobs, const std::filesystem::path& cache_dir,
                                                 std::uint32_t cache_max_mb);

}  // namespace zv
