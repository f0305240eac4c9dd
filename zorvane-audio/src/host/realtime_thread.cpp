/*
 * Prepares the calling thread for audio work and supplies the pause used inside spin loops.
 */
#include "zorvane-audio/src/host/realtime_thread.h"

#include <pthread.h>
#include <sched.h>

#include "zorvane-dsp/src/lib/denormals.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define ZV_HAVE_SSE 1
#endif

namespace zv::audio::host {

void realtime_thread_setup(const char* name, bool fifo_priority) noexcept {
  pthread_setname_np(pthread_self(), name);
  // The floating-point control flags belong to one thread, so a setting made by the parent thread
  // cannot be relied on here.
  dsp::flush_denormals_on_this_thread();
  if (fifo_priority) {
    sched_param p{};
    p.sched_priority = 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  }
}

void cpu_relax() noexcept {
#ifdef ZV_HAVE_SSE
  _mm_pause();
#endif
}

}  // namespace zv::audio::host
