// What a library job body uses of its running job: the checkpoint (waits while paused, fails with
// "jobs.cancelled" once cancelled), progress with a step code, and log lines. The job manager's handle
// is adapted to it where the task is enqueued.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/core/app_error.h"
#include "app/src/core/json_value.h"
#include "app/src/store/job_records.h"

namespace zv {

class LibraryJob {
 public:
  virtual ~LibraryJob() = default;
  virtual AppResult<void> checkpoint() = 0;
  // Whether the job was cancelled, without waiting while it is paused.
  virtual bool cancelled() const { return false; }
  virtual void progress(double fraction, std::optional<std::string_view> step) = 0;
  virtual void log(LogLevel level, const AppError& message) = 0;
};

// A job of the library as the job manager receives it.
struct LibraryJobTask {
  std::string kind;
  JsonValue params;
  std::function<AppResult<void>(LibraryJob&)> body;
  bool pausable = true;
};

}  // namespace zv
