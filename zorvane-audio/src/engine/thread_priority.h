// The scheduling the engine's busy threads ask for ("audio-control" while it fills the track rings, and
// the stretch workers): they keep the rings ahead of the device, and on a loaded machine a share of the
// processor equal to every other thread's lets the rings run dry. They take what the user's limits
// allow, best first: round-robin real time below the device threads (which ask for FIFO 10), else a
// lower nice value, else nothing. The pump bounds its work per turn, so a real-time thread here never
// holds a core for long.
#pragma once

namespace zv::audio {

enum class ThreadPriority { Normal, Nice, RoundRobin };

inline constexpr int kControlRealtimePriority = 3;
inline constexpr int kControlNice = -10;

// The calling thread only; returns what it got. Never fails.
ThreadPriority raise_thread_priority() noexcept;
// Back to ordinary scheduling (SCHED_OTHER, nice 0).
void lower_thread_priority() noexcept;
// Any thread: from now on raise_thread_priority() asks for nothing beyond `most` (a benchmark measures
// the engine as a user without the limits would run it).
void limit_thread_priority(ThreadPriority most) noexcept;

// The raised priority for a span of work: threads created meanwhile would inherit it, so the control
// thread holds it only around the stream work (which creates none but the stretch workers, which ask for
// it anyway), never while it opens devices. Scopes nest: the outermost one raises and lowers.
class PriorityScope {
 public:
  PriorityScope() noexcept;
  // At most `most`: a span of work not bounded as a pump turn is (positioning the streams) takes a lower
  // nice value but never real time, which would keep every ordinary thread off its core until it is done.
  explicit PriorityScope(ThreadPriority most) noexcept;
  ~PriorityScope();
  PriorityScope(const PriorityScope&) = delete;
  PriorityScope& operator=(const PriorityScope&) = delete;
  ThreadPriority got() const noexcept { return got_; }

 private:
  ThreadPriority got_ = ThreadPriority::Normal;
  bool outermost_ = false;
};

}  // namespace zv::audio
