/*
 * Runs tasks on detached worker threads that share one queue under mu_. spawn wakes an idle worker
 * or starts another, and a worker ends only when it finds the queue empty. Nothing joins the
 * threads: the destructor waits for their count to reach zero instead.
 */
#include "app/src/shell/task_runtime.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "zorvane-base/src/log/logger.h"

namespace zv::shell {

constexpr Logger kLog("tasks");

TaskRuntime::TaskRuntime(size_t keep_idle) : keep_idle_(keep_idle) {}

TaskRuntime::~TaskRuntime() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

TaskRuntime& TaskRuntime::shared() {
  static TaskRuntime* rt = new TaskRuntime();
  return *rt;
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // A notified worker counts as idle until it really runs: with idle_ 1 and an earlier task still
  // queued, the size is 2 and a new thread starts.
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this] { worker(); }).detach();
  } catch (...) {
    // No new thread: the task waits for a busy one to come free.
    std::lock_guard relock(mu_);
    --threads_;
    kLog.error("cannot start a worker thread");
  }
}

void TaskRuntime::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty() || stopping_; });
      --idle_;
      // idle_ now counts the other waiting threads: with keep_idle_ 4, a fifth idle thread ends
      // here and a fourth stays.
      if (!woke && idle_ >= keep_idle_) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      kLog.error("a task ended on an exception");
    }
    // Frees what the task captured while mu_ is not held; a destructor that calls spawn would
    // deadlock under it.
    task = nullptr;
    lock.lock();
  }
  --threads_;
  done_cv_.notify_all();
}

bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t t;
  // The caller's function is used in place, which holds because the join below outlasts the
  // thread.
  auto* arg = const_cast<std::function<void()>*>(&fn);
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(t, nullptr);
  return true;
}

}  // namespace zv::shell
