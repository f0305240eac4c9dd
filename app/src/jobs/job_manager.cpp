#include "app/src/jobs/job_manager.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "app/src/core/clock.h"
#include "app/src/core/events.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/store/jobs_db.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane-dsp/src/lib/denormals.h"

namespace zv {

constexpr Logger kLog("jobs");

namespace {

constexpr auto kProgressEventInterval = std::chrono::milliseconds(100);

AppError not_found(std::int64_t id) {
  return apperror_add_param_i64(app_error_new("jobs.notFound"), "id", id);
}

std::string params_text(const std::map<std::string, std::string>& params) {
  JsonValue o = JsonValue::object();
  for (const auto& [name, value] : params) o.append_member(name, JsonValue(value));
  return json_write(o);
}

// The handle the manager lends to each body: its reports go to this manager, its pause and cancel come from
// the job's own control block.
class ManagedJobHandle final : public JobHandle {
 public:
  ManagedJobHandle(std::shared_ptr<JobManager> manager, std::shared_ptr<JobControl> control, std::int64_t id)
      : JobHandle(id), manager_(std::move(manager)), control_(std::move(control)) {}

  AppResult<void> checkpoint() override {
    send_held_progress();
    std::unique_lock lock(control_->mutex);
    control_->wake.wait(
        lock, [&] { return !control_->paused || control_->cancelled.load(std::memory_order_acquire); });
    if (control_->cancelled.load(std::memory_order_acquire)) return Err{app_error_new("jobs.cancelled")};
    return Ok{};
  }
  void report_progress(double fraction, std::optional<std::string> step) override {
    manager_->report_progress(id(), fraction, std::move(step));
  }
  AppResult<std::int64_t> log(LogLevel level, const AppError& message) override {
    return manager_->log_write(id(), level, message);
  }
  bool cancelled() const override {
    send_held_progress();
    return control_->cancelled.load(std::memory_order_acquire);
  }
  bool paused() const override {
    std::lock_guard lock(control_->mutex);
    return control_->paused;
  }
  void note_temporary(const std::filesystem::path& path) const override {
    manager_->note_temporary(id(), path);
  }

 private:
  void send_held_progress() const {
    if (control_->progress_held.load(std::memory_order_relaxed)) manager_->send_held_progress(id());
  }

  std::shared_ptr<JobManager> manager_;
  std::shared_ptr<JobControl> control_;
};

// Removes the files of the names read, then forgets them. Only files: a name is never a folder, and unlink
// does not follow a link put in its place.
void remove_named_files(const AppResult<std::vector<std::string>>& names,
                        const std::function<AppResult<void>()>& forget) {
  if (!names.ok()) {
    kLog.warn("temporary names not read: %s", apperror_display(names.error()).c_str());
    return;
  }
  if (names.value().empty()) return;
  // Only files: a name is never a folder, and unlink does not follow a link put in its place. A run killed
  // between the claim of a final name and its move gives that name back too.
  for (const std::string& name : names.value()) {
    abandoned_claim_remove(name);
    (void)::unlink(name.c_str());
  }
  if (auto forgot = forget(); !forgot.ok())
    kLog.warn("temporary names not forgotten: %s", apperror_display(forgot.error()).c_str());
}

}  // namespace

std::size_t jobs_worker_limit(std::optional<std::size_t> logical_processors) {
  const std::size_t n = logical_processors ? (*logical_processors > 0 ? *logical_processors - 1 : 0) : 2;
  return std::max<std::size_t>(1, n);
}

std::optional<std::size_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

JobManager::JobManager(StoreHandle store, std::size_t limit, EventSink sink, TaskFactory factory,
                       MonoClock clock)
    : store_(std::move(store)),
      limit_(std::max<std::size_t>(1, limit)),
      sink_(std::move(sink)),
      factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : MonoClock([] { return std::chrono::steady_clock::now(); })) {}

AppResult<std::shared_ptr<JobManager>> JobManager::start(StoreHandle store, std::size_t workers,
                                                         EventSink sink, TaskFactory factory,
                                                         MonoClock clock) {
  const std::int64_t now = now_unix_ms();
  ZV_TRY_ASSIGN(std::vector<JobView> views, jobs_recover_and_list(*store, now));
  // Every job that ended removed its own: what is named now belongs to runs that were killed.
  remove_temporaries(*store, std::nullopt);
  remove_command_temporaries(*store);
  std::shared_ptr<JobManager> m(
      new JobManager(std::move(store), workers, std::move(sink), std::move(factory), std::move(clock)));
  for (JobView& v : views) {
    JobEntry e;
    e.view = std::move(v);
    e.view.step.reset();
    e.view.eta_ms.reset();
    e.view.pausable = false;
    e.control = std::make_shared<JobControl>();
    e.last_finite_progress = std::isfinite(e.view.progress) ? e.view.progress : 0.0;
    const std::int64_t id = e.view.id;
    m->jobs_.emplace(id, std::move(e));
  }
  return m;
}

void JobManager::note_temporary(std::int64_t id, const std::filesystem::path& path) {
  unstored(id, "temporary name", job_temporary_add(*store_, id, path.native()));
}

void JobManager::note_command_temporary(const std::filesystem::path& path) {
  if (auto r = command_temporary_add(*store_, path.native()); !r.ok())
    kLog.error("command temporary not stored: %s", apperror_display(r.error()).c_str());
}

void JobManager::forget_command_temporary(const std::filesystem::path& path) {
  // A name left recorded only costs an unlink of a missing file at the next start.
  if (auto r = command_temporaries_forget(*store_, path.native()); !r.ok())
    kLog.warn("command temporary not forgotten: %s", apperror_display(r.error()).c_str());
}

void JobManager::remove_command_temporaries(Store& store) {
  remove_named_files(command_temporaries_list(store),
                     [&] { return command_temporaries_forget(store, std::nullopt); });
}

void JobManager::remove_temporaries(Store& store, std::optional<std::int64_t> id) {
  remove_named_files(job_temporaries_list(store, id), [&] { return job_temporaries_forget(store, id); });
}

void JobManager::emit(NumberedView v) const {
  if (!sink_) return;
  if (!v.control) {
    emit_guarded("jobs:update", [&] { sink_(v.view); });
    return;
  }
  JobControl& c = *v.control;
  {
    std::lock_guard lock(c.send_mutex);
    if (v.number <= c.view_queued) return;
    c.view_queued = v.number;
    c.unsent = std::move(v.view);
    // Never waits for another sender (nor for itself, when the sink calls back): that one sends this next.
    if (c.sending) return;
    c.sending = true;
  }
  for (;;) {
    JobView next;
    {
      std::lock_guard lock(c.send_mutex);
      if (!c.unsent) {
        c.sending = false;
        return;
      }
      next = std::move(*c.unsent);
      c.unsent.reset();
    }
    emit_guarded("jobs:update", [&] { sink_(next); });
  }
}

AppResult<std::int64_t> JobManager::enqueue(JobTask task) {
  AppError busy = task.guard ? task.guard->busy : AppError{};
  ZV_TRY_ASSIGN(GuardedEnqueue r, enqueue_unless_active(std::move(task), JobGuard{}));
  if (r.busy) return Err{std::move(busy)};  // only the task's own guard can hold it back here
  return *r.queued;
}

std::optional<ActiveJob> JobManager::active_locked(const JobGuard& guard) const {
  if (guard.kinds.empty()) return std::nullopt;
  for (const auto& [id, e] : jobs_) {
    if (!job_state_unfinished(e.view.state)) continue;
    if (std::find(guard.kinds.begin(), guard.kinds.end(), e.view.kind) == guard.kinds.end()) continue;
    if (guard.params_match && !guard.params_match(e.params)) continue;
    return ActiveJob{id, e.view.kind, e.view.state};
  }
  return std::nullopt;
}

std::optional<ActiveJob> JobManager::find_active(const JobGuard& guard) {
  std::lock_guard lock(mutex_);
  return active_locked(guard);
}

AppResult<GuardedEnqueue> JobManager::enqueue_unless_active(JobTask task, const JobGuard& guard) {
  const std::int64_t now = now_unix_ms();
  NumberedView view;
  GuardedEnqueue out;
  {
    std::lock_guard lock(mutex_);
    out.busy = active_locked(guard);
    if (!out.busy && task.guard) out.busy = active_locked(task.guard->guard);
    if (out.busy) return out;
    // The row is written under the manager lock (the lock order allows it): a second caller must see
    // this job before it looks.
    ZV_TRY_ASSIGN(const std::int64_t id, jobs_insert(*store_, task.kind, json_write(task.params), now));
    JobEntry e;
    e.view.id = id;
    e.view.kind = task.kind;
    e.view.state = JobState::Queued;
    e.view.pausable = task.pausable;
    e.view.created_at = now;
    e.params = std::move(task.params);
    e.control = std::make_shared<JobControl>();
    view = jobs_view_numbered(e, clock_());
    jobs_.emplace(id, std::move(e));
    queue_.push_back(Queued{id, std::move(task.body)});
    out.queued = id;
  }
  emit(std::move(view));
  start_queued();
  return out;
}

void JobManager::start_queued() {
  for (;;) {
    Queued next;
    std::shared_ptr<JobControl> control;
    NumberedView view;
    {
      std::lock_guard lock(mutex_);
      if (running_ >= limit_ || queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      JobEntry& e = jobs_.at(next.id);  // a queued id always has its entry
      const MonoInstant now = clock_();
      e.view.state = JobState::Running;
      e.started = now;
      control = e.control;
      view = jobs_view_numbered(e, now);
    }
    unstored(next.id, "start", jobs_set_state(*store_, next.id, JobState::Running, now_unix_ms()));
    unstored(next.id, "log", log_write(next.id, LogLevel::Info, app_error_new("jobs.started")));
    emit(std::move(view));
    try {
      std::thread(&JobManager::thread_main, shared_from_this(), std::move(control), next.id,
                  std::move(next.body))
          .detach();
    } catch (const std::system_error& e) {
      // Not recursing into the start loop: this loop goes on with the next queued job itself.
      finish(next.id, Err{apperror_from_io(e.code())}, false);
    }
  }
}

void JobManager::thread_main(std::shared_ptr<JobManager> self, std::shared_ptr<JobControl> control,
                             std::int64_t id, JobBody body) {
  std::string name = "job-" + std::to_string(id);
  name.resize(std::min<std::size_t>(name.size(), 15));  // the kernel's limit for a thread name
  ::pthread_setname_np(::pthread_self(), name.c_str());
  dsp::flush_denormals_on_this_thread();  // renders and analyses run here
  AppResult<void> outcome;
  {
    ManagedJobHandle handle(self, std::move(control), id);
    try {
      outcome = body(handle);
    } catch (const std::exception& e) {
      outcome = Err{app_error_new("jobs.panic", e.what())};  // kept for the job's log
    } catch (...) {
      outcome = Err{app_error_new("jobs.panic")};
    }
    body = nullptr;  // what the body captured goes before the finish is seen
  }
  self->finish(id, std::move(outcome), true);
}

void JobManager::finish(std::int64_t id, AppResult<void> outcome, bool start_next) {
  const std::int64_t now = now_unix_ms();
  std::optional<NumberedView> view;
  bool finish_written = false;
  {
    std::lock_guard lock(mutex_);
    JobState final_state = JobState::Done;
    std::optional<AppError> failure;
    if (!outcome.ok()) {
      // Only a cancel the user asked for ends a job as cancelled: a body that answers "jobs.cancelled"
      // on its own (a child process's word taken as the job's) failed, and the page must say so.
      const auto it = jobs_.find(id);
      const bool asked = it != jobs_.end() && it->second.control->cancelled.load(std::memory_order_acquire);
      if (outcome.error().code == "jobs.cancelled" && asked) {
        final_state = JobState::Cancelled;
      } else if (outcome.error().code == "jobs.cancelled") {
        final_state = JobState::Failed;
        failure = app_error_new("jobs.panic", "« jobs.cancelled » sans annulation demandée");
      } else {
        final_state = JobState::Failed;
        failure = std::move(outcome).error();
      }
    }
    if (running_ > 0) --running_;
    // A finish always reaches the database, even without an entry: the row must not stay running.
    double progress = final_state == JobState::Done ? 1.0 : std::nan("");
    std::int64_t active_ms = 0;
    if (auto it = jobs_.find(id); it != jobs_.end()) {
      JobEntry& e = it->second;
      jobs_view_eta(e, clock_());  // the active time up to now, under the old state
      e.view.state = final_state;
      e.view.eta_ms.reset();
      e.view.step.reset();
      e.view.error = failure;
      e.view.finished_at = now;
      e.params = JsonValue();
      if (final_state == JobState::Done) e.view.progress = 1.0;
      progress = std::isfinite(e.view.progress) ? e.view.progress : e.last_finite_progress;
      active_ms = e.view.elapsed_ms;
      view = jobs_view_numbered(e, clock_());
    }
    const std::optional<std::string> error_json =
        failure ? std::optional<std::string>(job_error_serialize(*failure)) : std::nullopt;
    // One retry covers a passing fault (a busy database). A finish that is still not written must not show
    // as done: the row stays unfinished, so the view says interrupted, as the next start will.
    auto written = jobs_finish(*store_, id, final_state, progress, error_json, now, active_ms);
    if (!written.ok()) {
      unstored(id, "finish", written);
      written = jobs_finish(*store_, id, final_state, progress, error_json, now, active_ms);
    }
    finish_written = written.ok();
    if (!written.ok()) {
      unstored(id, "finish (retried)", written);
      if (auto it = jobs_.find(id); it != jobs_.end()) {
        it->second.view.state = JobState::Interrupted;
        it->second.view.error = written.error();
        view = jobs_view_numbered(it->second, clock_());
      }
    } else if (failure) {
      unstored(id, "log", log_write(id, LogLevel::Error, *failure));
    } else {
      unstored(
          id, "log",
          log_write(id, LogLevel::Info, app_error_new("jobs." + std::string(job_state_name(final_state)))));
    }
    std::vector<std::int64_t> finished;
    for (const auto& [jid, e] : jobs_) {
      if (!job_state_unfinished(e.view.state)) finished.push_back(jid);
    }
    for (std::size_t i = 0; i + kFinishedJobsKept < finished.size(); ++i) jobs_.erase(finished[i]);
  }
  // Outside the manager lock: the body has ended, nothing writes these files any more. A finish that was
  // not written leaves them to the next start, which sees the job unfinished.
  if (finish_written) remove_temporaries(*store_, id);
  if (view) emit(std::move(*view));
  if (start_next) start_queued();
}

std::vector<JobView> JobManager::list_snapshot() {
  std::lock_guard lock(mutex_);
  const MonoInstant now = clock_();
  std::vector<JobView> out;
  out.reserve(jobs_.size());
  for (auto& [id, e] : jobs_) out.push_back(jobs_view_eta(e, now));
  return out;
}

AppResult<void> JobManager::pause(std::int64_t id) {
  NumberedView view;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return Err{not_found(id)};
    JobEntry& e = it->second;
    if (e.view.state != JobState::Running || !e.view.pausable)
      return Err{app_error_new("jobs.invalidAction")};
    {
      std::lock_guard control_lock(e.control->mutex);
      e.control->paused = true;  // no waiter to wake: the body stops at its next checkpoint
    }
    const MonoInstant now = clock_();
    e.view.state = JobState::Paused;
    e.paused_since = now;
    view = jobs_view_numbered(e, now);
    // Written under the manager lock, like the finish: a body that ends right away must not have its
    // final row overwritten by this older state (it would read as interrupted at the next start).
    unstored(id, "pause", jobs_set_state(*store_, id, JobState::Paused, std::nullopt));
    unstored(id, "log", log_write(id, LogLevel::Info, app_error_new("jobs.paused")));
  }
  emit(std::move(view));
  return Ok{};
}

AppResult<void> JobManager::resume(std::int64_t id) {
  NumberedView view;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return Err{not_found(id)};
    JobEntry& e = it->second;
    if (e.view.state != JobState::Paused) return Err{app_error_new("jobs.invalidAction")};
    const MonoInstant now = clock_();
    if (e.paused_since) e.paused_total += now - *e.paused_since;
    e.paused_since.reset();
    e.view.state = JobState::Running;
    {
      std::lock_guard control_lock(e.control->mutex);
      e.control->paused = false;
    }
    view = jobs_view_numbered(e, now);
    // Under the manager lock (see pause); the woken body's finish waits for it.
    unstored(id, "resume", jobs_set_state(*store_, id, JobState::Running, std::nullopt));
    unstored(id, "log", log_write(id, LogLevel::Info, app_error_new("jobs.resumed")));
    e.control->wake.notify_all();
  }
  emit(std::move(view));
  return Ok{};
}

AppResult<void> JobManager::cancel(std::int64_t id) {
  bool was_queued = false;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return Err{not_found(id)};
    JobEntry& e = it->second;
    if (!job_state_unfinished(e.view.state)) return Err{app_error_new("jobs.invalidAction")};
    e.control->cancelled.store(true, std::memory_order_release);
    {
      std::lock_guard control_lock(e.control->mutex);
      e.control->paused = false;
    }
    e.control->wake.notify_all();
    if (e.view.state == JobState::Queued) {
      std::erase_if(queue_, [id](const Queued& q) { return q.id == id; });  // its body never runs
      ++running_;                                                           // taken back by the finish below
      was_queued = true;
    }
  }
  // A running or paused job is left to its body: its next checkpoint answers "jobs.cancelled".
  if (was_queued) finish(id, Err{app_error_new("jobs.cancelled")}, true);
  return Ok{};
}

AppResult<std::int64_t> JobManager::retry(std::int64_t id) {
  ZV_TRY_ASSIGN(const JobKindParams stored, jobs_get_kind_params(*store_, id));
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || !job_state_retryable(it->second.view.state))
      return Err{app_error_new("jobs.invalidAction")};
  }
  auto params = json_parse(stored.params);
  if (!params.ok()) return Err{apperror_from_json(params.error())};
  std::optional<JobTask> task = factory_ ? factory_(stored.kind, params.value()) : std::nullopt;
  if (!task) return Err{app_error_new("jobs.notRetryable")};
  return enqueue(std::move(*task));  // the rebuilt task's guard holds as the command's did
}

template <typename T>
void JobManager::unstored(std::int64_t id, const char* what, const AppResult<T>& r) {
  if (r.ok()) return;
  // The database is the job's log, so the cause goes to standard error: a write that failed is seldom
  // followed by one that succeeds.
  kLog.error("job %lld: %s not stored: %s", static_cast<long long>(id), what,
             apperror_display(r.error()).c_str());
}

AppResult<std::int64_t> JobManager::log_write(std::int64_t id, LogLevel level, const AppError& message) {
  return job_log_append(*store_, id, level, message.code, params_text(message.params));
}

AppResult<std::vector<LogEntry>> JobManager::log_list(std::int64_t id) {
  return job_log_list(*store_, id);
}

void JobManager::report_progress(std::int64_t id, double fraction, std::optional<std::string> step) {
  NumberedView view;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    JobEntry& e = it->second;
    const double p = std::isnan(fraction) ? fraction : std::clamp(fraction, 0.0, 1.0);
    e.view.progress = p;
    if (std::isfinite(p)) e.last_finite_progress = p;
    e.view.step = std::move(step);
    const MonoInstant now = clock_();
    if (e.last_progress_event && now - *e.last_progress_event < kProgressEventInterval) {
      if (e.control) e.control->progress_held.store(true, std::memory_order_relaxed);
      return;
    }
    e.last_progress_event = now;
    if (e.control) e.control->progress_held.store(false, std::memory_order_relaxed);
    view = jobs_view_numbered(e, now);
  }
  emit(std::move(view));
}

void JobManager::send_held_progress(std::int64_t id) {
  NumberedView view;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    JobEntry& e = it->second;
    const MonoInstant now = clock_();
    if (e.view.state != JobState::Running || !e.control) return;
    if (e.last_progress_event && now - *e.last_progress_event < kProgressEventInterval) return;
    e.last_progress_event = now;
    e.control->progress_held.store(false, std::memory_order_relaxed);
    view = jobs_view_numbered(e, now);
  }
  emit(std::move(view));
}

}  // namespace zv
