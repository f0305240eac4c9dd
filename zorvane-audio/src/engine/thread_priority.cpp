/*
 * Raises the calling thread to round-robin or a lower nice value, and brings it back to ordinary
 * scheduling. The process shares one record of what is allowed, while nesting depth and the
 * priority held belong to each thread. A scope consults them on entry, and only the outermost one
 * changes the scheduling.
 */
#include "zorvane-audio/src/engine/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace zv::audio {
namespace {

// What the first attempt of the process found allowed; later raises go straight to it (a refused
// attempt costs two system calls every turn otherwise).
std::atomic<int> g_allowed{-1};

thread_local int t_depth = 0;
thread_local ThreadPriority t_held = ThreadPriority::Normal;

id_t thread_id() {
  return static_cast<id_t>(syscall(SYS_gettid));
}

bool try_round_robin() {
  // CAP_SYS_NICE allows any priority, RLIMIT_RTPRIO (an "audio" group's limits) up to its own.
  rlimit rt{};
  int want = kControlRealtimePriority;
  // A limit of 2 asks for priority 2 instead of 3. With a limit of 0 the full value is still
  // tried, since the capability alone may allow it.
  if (getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur != RLIM_INFINITY && rt.rlim_cur > 0)
    want = std::min<int>(want, static_cast<int>(rt.rlim_cur));
  sched_param p{};
  p.sched_priority = want;
  return pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
}

bool try_nice() {
  // Nice values are per thread on Linux (by thread id). RLIMIT_NICE lets an unprivileged thread go down
  // to 20 - limit.
  if (setpriority(PRIO_PROCESS, thread_id(), kControlNice) == 0) return true;
  rlimit nl{};
  if (getrlimit(RLIMIT_NICE, &nl) == 0 && nl.rlim_cur != RLIM_INFINITY && nl.rlim_cur > 20) {
    // A limit of 25 gives nice -5; a limit of 40 would allow -20, but the value stays at
    // kControlNice, -10.
    const int floor = std::max(kControlNice, 20 - static_cast<int>(nl.rlim_cur));
    if (floor < 0 && setpriority(PRIO_PROCESS, thread_id(), floor) == 0) return true;
  }
  return false;
}

}  // namespace

ThreadPriority raise_thread_priority() noexcept {
  const int allowed = g_allowed.load(std::memory_order_relaxed);
  if (allowed == static_cast<int>(ThreadPriority::Normal)) return ThreadPriority::Normal;
  if (allowed != static_cast<int>(ThreadPriority::Nice) && try_round_robin()) {
    g_allowed.store(static_cast<int>(ThreadPriority::RoundRobin), std::memory_order_relaxed);
    return ThreadPriority::RoundRobin;
  }
  const ThreadPriority got = try_nice() ? ThreadPriority::Nice : ThreadPriority::Normal;
  // Only a first attempt is recorded: if round-robin worked before and is refused now, later
  // raises still try it first.
  if (allowed < 0) g_allowed.store(static_cast<int>(got), std::memory_order_relaxed);
  return got;
}

void limit_thread_priority(ThreadPriority most) noexcept {
  if (most == ThreadPriority::RoundRobin) {
    // Forgets the earlier finding, so the next raise probes again.
    g_allowed.store(-1, std::memory_order_relaxed);
  } else {
    g_allowed.store(static_cast<int>(most), std::memory_order_relaxed);
  }
}

void lower_thread_priority() noexcept {
  sched_param p{};
  p.sched_priority = 0;
  (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
  (void)setpriority(PRIO_PROCESS, thread_id(), 0);
}

PriorityScope::PriorityScope() noexcept {
  outermost_ = t_depth++ == 0;
  if (outermost_) t_held = raise_thread_priority();
  got_ = t_held;
}

PriorityScope::PriorityScope(ThreadPriority most) noexcept {
  outermost_ = t_depth++ == 0;
  if (outermost_) {
    if (most == ThreadPriority::RoundRobin) {
      t_held = raise_thread_priority();
    } else {
      // Calls try_nice directly, because raise_thread_priority could take real time, and recording
      // Nice here would bar later uncapped scopes from it.
      const bool allowed = most == ThreadPriority::Nice && g_allowed.load(std::memory_order_relaxed) !=
                                                               static_cast<int>(ThreadPriority::Normal);
      t_held = allowed && try_nice() ? ThreadPriority::Nice : ThreadPriority::Normal;
    }
  }
  got_ = t_held;
}

PriorityScope::~PriorityScope() {
  --t_depth;
  // An inner scope leaves the thread as it is, and a scope that got Normal has nothing to undo.
  if (outermost_ && got_ != ThreadPriority::Normal) lower_thread_priority();
}

}  // namespace zv::audio
