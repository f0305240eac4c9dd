#include "app/src/jobs/cache_trim.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/src/core/dir_walk.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/log/logger.h"

namespace zv {

constexpr Logger kLog("cache");

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkText =
    "Dossier de cache de ZORVANE : tout ce qu'il contient peut être recalculé, et le programme le vide "
    "lui-même.\n";

// Whether the folder holds nothing but the program's own sub-folders (real folders, not links), nothing
// at all included. What is inside them is not looked at: nobody else names folders so inside our cache.
bool holds_only_own_folders(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    const bool own =
        std::find(kCacheOwnFolders.begin(), kCacheOwnFolders.end(), name) != kCacheOwnFolders.end();
    if (!own || !fs::is_directory(it->symlink_status(ec))) return false;
  }
  return !ec;
}

// Whether the folder may be trimmed: marked, or holding only what the program makes there (missing
// included).
bool trim_allowed(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return true;
  return cache_dir_marked(dir) || holds_only_own_folders(dir);
}

void log_foreign(const fs::path& dir) {
  kLog.warn("%s holds files without the %s mark: not the program's cache, left alone", dir.c_str(),
            kCacheMarkName);
}

// One trim at a time: each measures the cache only once the one before it has ended, so that two trims
// never both free the same excess and leave the cache below its limit. A waiting trim still answers its
// pause and its cancel.
class TrimTurn {
 public:
  AppResult<void> take(JobHandle& job) {
    std::unique_lock lock(mutex_);
    while (taken_) {
      lock.unlock();
      ZV_TRY(job.checkpoint());
      lock.lock();
      freed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !taken_; });
    }
    taken_ = true;
    return Ok{};
  }
  void give() {
    {
      std::lock_guard lock(mutex_);
      taken_ = false;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool taken_ = false;
};

TrimTurn& trim_turn() {
  static TrimTurn turn;  // one cache folder per process
  return turn;
}

struct TurnHeld {
  ~TurnHeld() { trim_turn().give(); }
};

}  // namespace

bool cache_dir_marked(const fs::path& cache_dir) {
  return cache_mark_size(cache_dir).has_value();
}

bool cache_dir_prepare(const fs::path& cache_dir) {
  if (cache_dir_marked(cache_dir)) return true;
  std::error_code ec;
  const bool made = fs::create_directories(cache_dir, ec);
  if (ec) {
    kLog.error("cannot create %s: %s", cache_dir.c_str(), ec.message().c_str());
    return false;
  }
  if (!made && !holds_only_own_folders(cache_dir)) {
    log_foreign(cache_dir);
    return false;
  }
  if (auto w = file_write_atomic(cache_dir / kCacheMarkName, kMarkText); !w.ok()) {
    kLog.error("cannot mark %s", cache_dir.c_str());
    return false;
  }
  return true;
}

JobTask cache_trim_job_spec(std::filesystem::path cache_dir, std::uint64_t target_bytes) {
  JobTask task;
  task.kind = "cache.trim";
  task.params = JsonValue::object();
  task.params.set("targetBytes", JsonValue(target_bytes));
  task.body = [dir = std::move(cache_dir), target_bytes](JobHandle& job) {
    return cache_clear_job(job, dir, target_bytes);
  };
  task.pausable = true;
  return task;
}

AppResult<void> cache_clear_job(JobHandle& job, const std::filesystem::path& cache_dir,
                                std::uint64_t target_bytes) {
  job.report_progress(0.0, "cache.scanning");
  ZV_TRY(trim_turn().take(job));
  const TurnHeld held;
  if (!trim_allowed(cache_dir)) {
    log_foreign(cache_dir);
    return Err{apperror_add_param_path(app_error_new("cache.foreignFolder"), "path", cache_dir)};
  }
  std::vector<WalkedFile> files = cache_content_files(cache_dir);
  std::uint64_t total = 0;
  for (const WalkedFile& f : files) total += f.size;
  const std::uint64_t to_free = total > target_bytes ? total - target_bytes : 0;
  std::stable_sort(files.begin(), files.end(), [](const WalkedFile& a, const WalkedFile& b) {
    return a.modified_ticks < b.modified_ticks;
  });

  std::uint64_t freed = 0;
  std::uint64_t count = 0;
  for (const WalkedFile& f : files) {
    if (freed >= to_free) break;
    ZV_TRY(job.checkpoint());  // cancelled: the rest stays, nothing is pruned, no summary
    // unlink removes a name, never what a link points to; the walk lists no links anyway.
    if (::unlink(f.path.c_str()) != 0) {
      const IoError e = IoError::from_errno(errno);
      AppError line = apperror_add_param_path(app_error_new("cache.removeFailed"), "path", f.path);
      (void)job.log(LogLevel::Warn, apperror_add_param_str(std::move(line), "detail", e.text()));
    } else {
      ++count;
      freed += f.size;
    }
    job.report_progress(static_cast<double>(freed) / static_cast<double>(to_free), "cache.removing");
  }
  dir_prune_empty(cache_dir);
  AppError summary = apperror_add_param_u64(app_error_new("cache.trimmed"), "count", count);
  (void)job.log(LogLevel::Info, apperror_add_param_u64(std::move(summary), "bytes", freed));
  return Ok{};
}

void register_cache_trim_retry(JobRebuildTable& table, std::filesystem::path cache_dir) {
  table.register_kind("cache.trim",
                      [dir = std::move(cache_dir)](const JsonValue& params) -> std::optional<JobTask> {
                        const std::optional<std::uint64_t> target = job_param_u64(params, "targetBytes");
                        if (!target) return std::nullopt;
                        return cache_trim_job_spec(dir, *target);
                      });
}

std::optional<std::int64_t> cache_trim_if_needed(JobManager& jobs, const std::filesystem::path& cache_dir,
                                                 std::uint32_t cache_max_mb) {
  // Up to 102,400 x 1,048,576: past 32 bits, so the product is taken in 64.
  const std::uint64_t limit = static_cast<std::uint64_t>(cache_max_mb) * 1'048'576u;
  // Someone else's folder is not even measured: walking it could take long and trimming it is refused.
  if (!cache_dir_marked(cache_dir)) return std::nullopt;
  if (cache_content_bytes(cache_dir) <= limit) return std::nullopt;
  auto id = jobs.enqueue(cache_trim_job_spec(cache_dir, limit));
  if (!id.ok()) return std::nullopt;
  return id.value();
}

}  // namespace zv
