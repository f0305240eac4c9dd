// The priority scopes of the control thread: a scope capped below real time never takes it, inside one
// that holds it the thread keeps it, and the outermost scope's end gives ordinary scheduling back.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "zorvane-audio/src/engine/thread_priority.h"

namespace zv::audio {
namespace thread_priority_scopes {
namespace {

struct Seen {
  int policy = -1;
  int nice = 99;
};

Seen now() {
  Seen s;
  s.policy = sched_getscheduler(0);
  errno = 0;
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return s;
}

TEST(PriorityScope, ACappedScopeNeverTakesRealTimeAndAnOuterOneKeepsIt) {
  // A thread of its own: the scopes change the calling thread, and nothing else may run on it meanwhile.
  std::thread([] {
    ThreadPriority outer_got = ThreadPriority::Normal;
    {
      PriorityScope capped(ThreadPriority::Nice);
      const Seen s = now();
      EXPECT_NE(s.policy, SCHED_RR) << "a scope capped at a nice value took real time";
      EXPECT_NE(capped.got(), ThreadPriority::RoundRobin);
      if (capped.got() == ThreadPriority::Nice) EXPECT_LT(s.nice, 0);
      if (capped.got() == ThreadPriority::Normal) EXPECT_EQ(s.nice, 0);
    }
    EXPECT_EQ(now().policy, SCHED_OTHER);
    EXPECT_EQ(now().nice, 0);
    {
      PriorityScope outer;
      outer_got = outer.got();
      const Seen before = now();
      {
        PriorityScope capped(ThreadPriority::Nice);
        EXPECT_EQ(capped.got(), outer_got) << "an inner scope changes nothing";
        EXPECT_EQ(now().policy, before.policy);
      }
      EXPECT_EQ(now().policy, before.policy) << "an inner scope's end gives nothing back";
      if (outer_got == ThreadPriority::RoundRobin) EXPECT_EQ(before.policy, SCHED_RR);
    }
    EXPECT_EQ(now().policy, SCHED_OTHER);
    EXPECT_EQ(now().nice, 0);
    {
      PriorityScope none(ThreadPriority::Normal);
      EXPECT_EQ(none.got(), ThreadPriority::Normal);
      EXPECT_EQ(now().policy, SCHED_OTHER);
      EXPECT_EQ(now().nice, 0);
    }
  }).join();
}

}  // namespace
}  // namespace thread_priority_scopes
}  // namespace zv::audio
