// Test fixtures of the job tests: a temporary database, a settable monotonic clock, an event recorder
// that can wait for a condition (bounded: a broken manager fails the test instead of hanging it), and a
// gate that holds job bodies until released, with a manager over a fresh database whose held jobs wait on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/store/store.h"
#include "testing/temp_dir.h"

namespace zv::testing {

struct FakeClock {
  std::atomic<std::int64_t> ns{1'000'000'000};
  MonoInstant now() const { return MonoInstant(std::chrono::nanoseconds(ns.load())); }
  void advance(std::chrono::nanoseconds d) { ns += d.count(); }
  MonoClock fn() {
    return [this] { return now(); };
  }
};

class Events {
 public:
  JobManager::EventSink sink() {
    return [this](const JobView& v) {
      std::function<void(const JobView&)> hook;
      {
        std::lock_guard lock(mutex_);
        hook = hook_;
      }
      if (hook) hook(v);
      std::lock_guard lock(mutex_);
      views_.push_back(v);
      cv_.notify_all();  // under the lock: a waiter that wakes may end the test and destroy this
    };
  }
  // Called on the emitting thread, with no lock of the recorder held.
  void on_event(std::function<void(const JobView&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<JobView> of(std::int64_t id) {
    std::lock_guard lock(mutex_);
    std::vector<JobView> out;
    for (const auto& v : views_) {
      if (v.id == id) out.push_back(v);
    }
    return out;
  }
  // Waits (at most 10 s) for an event of that job in that state.
  bool wait_state(std::int64_t id, JobState state) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& v : views_) {
        if (v.id == id && v.state == state) return true;
      }
      return false;
    });
  }

  // Waits (at most 10 s) for an event of that job in any finished state.
  bool wait_finished(std::int64_t id) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& v : views_) {
        if (v.id == id && !job_state_unfinished(v.state)) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<JobView> views_;
  std::function<void(const JobView&)> hook_;
};

// The state is shared with every waiter: a test may open the gate and end while a job thread is still
// waking inside wait(), and the mutex it re-takes must outlive the Gate object.
class Gate {
 public:
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->cv.notify_all();
  }
  bool wait() {
    const auto s = state_;
    std::unique_lock lock(s->mutex);
    return s->cv.wait_for(lock, std::chrono::seconds(10), [&] { return s->open; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits (at most 10 s) until no worker thread holds the manager any more, so that a test's fixtures
// outlive every thread that might still touch them.
inline void wait_threads_gone(const std::shared_ptr<JobManager>& m) {
  for (int i = 0; i < 10'000 && m.use_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline JobTask task_of(std::string kind, JobBody body, bool pausable = false) {
  JobTask t;
  t.kind = std::move(kind);
  t.params = JsonValue::object();
  t.body = std::move(body);
  t.pausable = pausable;
  return t;
}

// A job manager over a fresh database, for tests of what queues jobs: `held` jobs run until the gate
// opens, which the end of the test does before it waits for their threads.
class HeldJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_database(dir_ / "zorvane.db").value();
    jobs_ =
        JobManager::start(store_, 2, events_.sink(), job_task_factory(std::make_shared<JobRebuildTable>()))
            .value();
  }
  void TearDown() override {
    gate_.open();
    wait_threads_gone(jobs_);
  }
  JobTask held(const std::string& kind) {
    return task_of(kind, [this](JobHandle&) -> AppResult<void> {
      gate_.wait();
      return Ok{};
    });
  }

  TempDir dir_;
  StoreHandle store_;
  Events events_;
  Gate gate_;
  JobManagerHandle jobs_;
};

}  // namespace zv::testing
