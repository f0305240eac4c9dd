// A running job's only channel back to the manager: checkpoint, progress and log. Built by the worker
// thread and lent to the body; the body may pass it to callbacks on other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/core/app_error.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_manager.h"

namespace zv {

class JobHandle {
 public:
  JobHandle(std::shared_ptr<JobManager> manager, std::shared_ptr<JobControl> control, std::int64_t id)
      : manager_(std::move(manager)), control_(std::move(control)), id_(id) {}

  // Waits while the job is paused; "jobs.cancelled" once it is cancelled (every later call too). Waits
  // only on the job's own mutex, never on the manager lock (a held report goes out only if it is free).
  AppResult<void> checkpoint();
  // Stores the fraction (clamped to [0, 1]; NaN kept) and the step; at most one event per 100 ms.
  void report_progress(double fraction, std::optional<std::string> step = std::nullopt);
  AppResult<std::int64_t> log(LogLevel level, const AppError& message);

  // The cancel flag, read without a lock, for a body that polls between units of work instead of
  // waiting in a checkpoint (a held-back progress report goes out from here too). Any thread, never
  // blocks.
  bool cancelled() const {
    send_held_progress();
    return control_->cancelled.load(std::memory_order_acquire);
  }
  // The pause flag, read under the job's own mutex (held only for the read). Any thread.
  bool paused() const {
    std::lock_guard lock(control_->mutex);
    return control_->paused;
  }

  std::int64_t id() const { return id_; }

 private:
  void send_held_progress() const;

  std::shared_ptr<JobManager> manager_;
  std::shared_ptr<JobControl> control_;
  std::int64_t id_;
};

}  // namespace zv
