// What the job manager keeps per job, the unit of work a subsystem hands it, and the JSON forms of the
// job records the front end receives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/src/store/job_records.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

class JobHandle;

using MonoInstant = std::chrono::steady_clock::time_point;
// The monotonic clock of durations, throttles and estimates; tests substitute their own.
using MonoClock = std::function<MonoInstant()>;

// Shared by the manager and the job's worker thread.
struct JobControl {
  std::atomic<bool> cancelled{false};  // set once by a cancel, never cleared
  // A report was held back by the event throttle: the handle's next poll sends it once the interval
  // has passed, so that the last step of a job that then waits (a child process) reaches the page.
  std::atomic<bool> progress_held{false};
  std::mutex mutex;
  bool paused = false;  // under `mutex`
  std::condition_variable wake;
  // The job's views leave in the order they were taken, whatever thread emits them: a report sent late
  // must not undo a pause or a finish on the page, which keeps only the newest view of each job. Each
  // view is numbered under the manager lock; one thread at a time sends, the newest view waiting once
  // it is done, and a view older than one already queued is dropped (the newer tells all it did).
  std::uint64_t views_taken = 0;  // under the manager lock
  std::mutex send_mutex;
  std::uint64_t view_queued = 0;  // under `send_mutex`, as the two below
  std::optional<JobView> unsent;  // the newest view not sent yet
  bool sending = false;           // a thread is in the sink with this job's view
};

// Runs once on the job's worker thread; answers success or the job's error ("jobs.cancelled" as its
// checkpoint gave it makes the job cancelled; with no cancel asked, it is a failure, "jobs.panic").
using JobBody = std::function<AppResult<void>(JobHandle&)>;

// Which active (queued, running or paused) jobs hold a new one back: those of one of `kinds` and, when
// `params_match` is set, whose stored parameters it accepts (the same module, the same playlist ...).
// The match runs under the manager lock and must not call the manager.
struct JobGuard {
  std::vector<std::string> kinds;
  std::function<bool(const JsonValue& params)> params_match;
};

// A guard that travels with its task, so that every way the task is queued (the command, a retry of an
// earlier job) looks and inserts under the same hold of the manager lock; `busy` is the answer when an
// active job holds it back.
struct JobTaskGuard {
  JobGuard guard;
  AppError busy;
};

struct JobTask {
  std::string kind;
  JsonValue params;  // stored as compact JSON, read back only to rebuild the task on a retry
  JobBody body;
  bool pausable = false;
  std::optional<JobTaskGuard> guard;
};

struct JobEntry {
  JobView view;
  JsonValue params;  // what the task was queued with, for the guards; dropped once the job ends
  std::chrono::nanoseconds paused_total{0};
  std::optional<MonoInstant> started;
  std::optional<MonoInstant> paused_since;
  std::optional<MonoInstant> last_progress_event;
  std::shared_ptr<JobControl> control;
  // The progress the database gets when the view's is not a number.
  double last_finite_progress = 0.0;
};

// Refreshes the entry's elapsed time and estimate (unfinished jobs that started), then copies the view.
JobView jobs_view_eta(JobEntry& entry, MonoInstant now);

// A view on its way to the page, with its place among the job's views.
struct NumberedView {
  JobView view;
  std::shared_ptr<JobControl> control;
  std::uint64_t number = 0;
};
// Under the manager lock: jobs_view_eta, numbered for sending.
NumberedView jobs_view_numbered(JobEntry& entry, MonoInstant now);
// The estimate rule alone: null unless running with 0.01 <= progress < 1.
std::optional<std::int64_t> job_eta_ms(JobState state, double progress, std::chrono::nanoseconds elapsed);

// {"id","kind","state","progress","step","elapsedMs","etaMs","pausable","error","createdAt","finishedAt"}
JsonValue job_view_to_json(const JobView& v);
// {"at","level","code","params"}
JsonValue log_entry_to_json(const LogEntry& e);

}  // namespace zv
