// A running job's only channel back to the manager: checkpoint, progress and log. The one shape every job
// body takes: the manager builds its own on the worker thread and lends it to the body (the body may pass
// it to callbacks on other threads); a test may lend one that records what the body reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_manager.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobHandle {
 public:
  virtual ~JobHandle() = default;
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;

  // Waits while the job is paused; "jobs.cancelled" once it is cancelled (every later call too). Waits
  // only on the job's own mutex, never on the manager lock (a held report goes out only if it is free).
  virtual AppResult<void> checkpoint() = 0;
  // Stores the fraction (clamped to [0, 1]; NaN kept) and the step; at most one event per 100 ms.
  virtual void report_progress(double fraction, std::optional<std::string> step = std::nullopt) = 0;
  virtual AppResult<std::int64_t> log(LogLevel level, const AppError& message) = 0;

  // The cancel flag, read without a lock, for a body that polls between units of work instead of
  // waiting in a checkpoint (a held-back progress report goes out from here too). Any thread, never
  // blocks.
  virtual bool cancelled() const = 0;
  // The pause flag, read under the job's own mutex (held only for the read). Any thread.
  virtual bool paused() const = 0;

  // Names a temporary file the body is about to create: removed when the job ends, or at the next start
  // when the program is killed first (JobManager::note_temporary). Any thread.
  virtual void note_temporary(const std::filesystem::path& path) const = 0;

  std::int64_t id() const { return id_; }

 protected:
  explicit JobHandle(std::int64_t id) : id_(id) {}

 private:
  std::int64_t id_;
};

}  // namespace zv
