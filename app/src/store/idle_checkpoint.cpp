/*
 * A background thread polls the connection's change counter and runs one checkpoint after each
 * burst of writes has gone quiet. The constructor starts the thread, and the destructor asks it to
 * stop and wakes it.
 */
#include "app/src/store/idle_checkpoint.h"

#include <pthread.h>

#include "app/src/store/store.h"
#include "zorvane-base/src/log/logger.h"

namespace zv {

constexpr Logger kLog("store");

IdleCheckpointer::IdleCheckpointer(StoreHandle store, std::chrono::milliseconds idle,
                                   std::chrono::milliseconds poll)
    : store_(std::move(store)), idle_(idle), poll_(poll) {
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

// The jthread joins in its own destructor. It is the last member declared, so it is destroyed
// first, while the mutex and condition variable it uses still exist.
IdleCheckpointer::~IdleCheckpointer() {
  thread_.request_stop();
  cv_.notify_all();
}

void IdleCheckpointer::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "store-checkpoint");
  using Clock = std::chrono::steady_clock;
  std::int64_t seen = 0;
  {
    auto lock = store_->lock();
    // The starting count is only a baseline: changes already in it do not make a checkpoint due.
    seen = lock->total_changes();
  }
  bool pending = false;
  Clock::time_point last_change = Clock::now();
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      // The predicate is always false, so the wait ends only when the poll time is up or a stop is
      // requested.
      cv_.wait_for(lock, stop, poll_, [] { return false; });
    }
    if (stop.stop_requested()) break;
    std::int64_t now_changes = 0;
    {
      auto lock = store_->lock();
      now_changes = lock->total_changes();
    }
    const Clock::time_point now = Clock::now();
    if (now_changes != seen) {
      seen = now_changes;
      // This is the time the change was noticed, not made. With idle at 5 s and polls each second,
      // a write at 0.3 s is seen at about 1 s and checkpointed at about 6 s.
      last_change = now;
      pending = true;
    } else if (pending && now - last_change >= idle_) {
      pending = false;  // tried once per burst of writes: a failure is not retried every poll
      if (auto r = store_checkpoint(*store_); !r.ok()) {
        auto d = r.error().params.find("detail");
        kLog.warn("idle checkpoint: %s", d != r.error().params.end() ? d->second.c_str() : "");
      }
    }
  }
}

}  // namespace zv
