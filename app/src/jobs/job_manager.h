// The job manager: every job of this run, persisted before anything happens to it, at most `limit`
// running at once (one detached thread each, named "job-<id>"), the others waiting first in, first out.
// There is no dispatcher thread: the enqueuing thread and each finishing thread start what is queued.
// Lock order: the manager lock before the Store lock; events are emitted with no manager lock held, each
// job's in the order its views were taken (JobControl). The state writes of pause, resume and finish run
// under the manager lock so that they reach the row in order.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/jobs/job_entry.h"
#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// The most jobs that may run at once: the processor count minus one, 2 when the count is unknown, and
// never below 1.
std::size_t jobs_worker_limit(std::optional<std::size_t> logical_processors);
// The processors available to this process (sched_getaffinity), or nothing when the system will not say.
std::optional<std::size_t> available_processors();

struct ActiveJob {
  std::int64_t id = 0;
  std::string kind;
  JobState state = JobState::Queued;
};

// Either the new job's id or the active job that held the task back.
struct GuardedEnqueue {
  std::optional<std::int64_t> queued;
  std::optional<ActiveJob> busy;
};

class JobManager : public std::enable_shared_from_this<JobManager> {
 public:
  // Sends one "jobs:update" with the view as payload; a failed emit is the sink's own business.
  using EventSink = std::function<void(const JobView&)>;
  // Rebuilds a task from a stored kind and parameters for a retry; nothing when the kind is not rebuilt.
  using TaskFactory = std::function<std::optional<JobTask>(const std::string& kind, const JsonValue& params)>;

  // Marks the previous run's unfinished jobs interrupted, removes the temporary files their runs named
  // (note_temporary) and those the commands of the previous run still named (note_command_temporary),
  // and loads the 50 newest. Control thread, before any command runs.
  static AppResult<std::shared_ptr<JobManager>> start(StoreHandle store, std::size_t workers, EventSink sink,
                                                      TaskFactory factory, MonoClock clock = nullptr);

  // Any thread. The job may start before this returns. A task that carries a guard is queued only
  // while no job its guard names is active (the look and the insert under one hold of the manager
  // lock), else the guard's busy error; otherwise the insert's error is the only failure.
  AppResult<std::int64_t> enqueue(JobTask task);
  // Any thread. Enqueues unless a job the guard (or the task's own guard) names is active, the look and
  // the insert under one hold of the manager lock, so that two quick callers never both get through.
  // The insert's error is the only failure; a refusal stores nothing.
  AppResult<GuardedEnqueue> enqueue_unless_active(JobTask task, const JobGuard& guard);
  // Any thread, never blocks on a job: the first active job (in ascending id) that the guard names.
  std::optional<ActiveJob> find_active(const JobGuard& guard);
  // Any thread, never blocks on a job: views of every entry in ascending id.
  std::vector<JobView> list_snapshot();
  AppResult<void> pause(std::int64_t id);
  AppResult<void> resume(std::int64_t id);
  AppResult<void> cancel(std::int64_t id);
  // Rebuilds the task from the stored kind and parameters and enqueues it, its guard included.
  AppResult<std::int64_t> retry(std::int64_t id);
  // Appends a log line to the job's log; the message's code and params are the line's.
  AppResult<std::int64_t> log_write(std::int64_t id, LogLevel level, const AppError& message);
  // Any thread: the job's log lines, oldest first (the store's, so earlier runs' jobs too).
  AppResult<std::vector<LogEntry>> log_list(std::int64_t id);

  // Through a JobHandle, on the job's thread (or one it lends the handle to).
  void report_progress(std::int64_t id, double fraction, std::optional<std::string> step);
  // Sends the report the throttle held back, once 100 ms have passed since the last event. Never
  // blocks: gives up when the manager lock is taken (the next poll tries again).
  void send_held_progress(std::int64_t id);

  // Through a JobHandle: records a temporary file the job is about to create. When the job ends, the
  // files so named that are still there are removed, and so they are at the next start when the run is
  // killed first. A record that cannot be written is told on the error output; the job goes on.
  void note_temporary(std::int64_t id, const std::filesystem::path& path);
  // The same for a command that writes a large file outside any job (the export of stems): the name is
  // recorded before the file is made and forgotten by the command once the file is gone or has its final
  // name; the next start removes what a killed run left under the names still recorded. Any thread.
  void note_command_temporary(const std::filesystem::path& path);
  void forget_command_temporary(const std::filesystem::path& path);

  std::size_t limit() const { return limit_; }

 private:
  struct Queued {
    std::int64_t id;
    JobBody body;
  };

  JobManager(StoreHandle store, std::size_t limit, EventSink sink, TaskFactory factory, MonoClock clock);
  // Sends the view unless a newer one of its job was sent.
  void emit(NumberedView v) const;
  // A discarded write of the job's row or log, told with its cause.
  template <typename T>
  static void unstored(std::int64_t id, const char* what, const AppResult<T>& r);
  // Under the manager lock.
  std::optional<ActiveJob> active_locked(const JobGuard& guard) const;
  void start_queued();
  void finish(std::int64_t id, AppResult<void> outcome, bool start_next);
  // Removes the named temporary files of one job (of all jobs: nothing), then forgets the names.
  static void remove_temporaries(Store& store, std::optional<std::int64_t> id);
  static void remove_command_temporaries(Store& store);
  static void thread_main(std::shared_ptr<JobManager> self, std::shared_ptr<JobControl> control,
                          std::int64_t id, JobBody body);

  // Set once at construction.
  const StoreHandle store_;
  const std::size_t limit_;
  const EventSink sink_;
  const TaskFactory factory_;
  const MonoClock clock_;

  // Under mutex_ (the manager lock).
  std::mutex mutex_;
  std::deque<Queued> queue_;
  std::map<std::int64_t, JobEntry> jobs_;
  std::size_t running_ = 0;
};

using JobManagerHandle = std::shared_ptr<JobManager>;

// At most this many finished entries stay in memory after each finish.
inline constexpr std::size_t kFinishedJobsKept = 50;

}  // namespace zv
