// The asynchronous task runtime of command bodies: an elastic pool. A body may block (on a download, a
// worker process, a poll loop), so a task never waits for a free thread: when none is idle a new one
// starts; idle threads end after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zv::shell {

class TaskRuntime {
 public:
  explicit TaskRuntime(size_t keep_idle = 4);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // any thread, never blocks. An exception escaping the task is caught and dropped.
  void spawn(std::function<void()> task);

  // The process-wide runtime (never destroyed: tasks may still run when the process ends).
  static TaskRuntime& shared();

 private:
  void worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
  size_t keep_idle_;
  bool stopping_ = false;
  std::condition_variable done_cv_;
};

// Runs fn on a new thread with the given stack size and waits for it. False when the thread could not
// be created.
bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& fn);

}  // namespace zv::shell
