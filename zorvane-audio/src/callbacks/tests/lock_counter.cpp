#include "zorvane-audio/src/callbacks/tests/lock_counter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#if defined(__SANITIZE_THREAD__)
#define ZV_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_COUNT_LOCKS 0
#endif
#endif
#ifndef ZV_COUNT_LOCKS
#define ZV_COUNT_LOCKS 1
#endif

namespace {
thread_local uint64_t t_lock_calls = 0;
}  // namespace

namespace zv::audio::testing {
bool lock_counting_available() noexcept {
  return ZV_COUNT_LOCKS != 0;
}
uint64_t thread_lock_calls() noexcept {
  return t_lock_calls;
}
}  // namespace zv::audio::testing

#if ZV_COUNT_LOCKS
namespace {
// The next definition in the search order: the C library's. Looked up at the first call (which may come
// before any static initializer runs), without a guarded static that could itself take a lock.
template <typename F>
F next(F& cache, const char* name) {
  F f = __atomic_load_n(&cache, __ATOMIC_ACQUIRE);
  if (f == nullptr) {
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    __atomic_store_n(&cache, f, __ATOMIC_RELEASE);
  }
  return f;
}
}  // namespace

namespace {
decltype(&::pthread_mutex_lock) real_pthread_mutex_lock = nullptr;
decltype(&::pthread_mutex_trylock) real_pthread_mutex_trylock = nullptr;
decltype(&::pthread_mutex_timedlock) real_pthread_mutex_timedlock = nullptr;
decltype(&::pthread_mutex_unlock) real_pthread_mutex_unlock = nullptr;
decltype(&::pthread_cond_signal) real_pthread_cond_signal = nullptr;
decltype(&::pthread_cond_broadcast) real_pthread_cond_broadcast = nullptr;
decltype(&::sem_post) real_sem_post = nullptr;
decltype(&::syscall) real_syscall = nullptr;
}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
  const auto real = next(real_pthread_mutex_lock, "pthread_mutex_lock");
  ++t_lock_calls;
  return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
  const auto real = next(real_pthread_mutex_trylock, "pthread_mutex_trylock");
  ++t_lock_calls;
  return real(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) noexcept {
  const auto real = next(real_pthread_mutex_timedlock, "pthread_mutex_timedlock");
  ++t_lock_calls;
  return real(m, t);
}
int pthread_mutex_unlock(pthread_mutex_t* m) noexcept {
  const auto real = next(real_pthread_mutex_unlock, "pthread_mutex_unlock");
  ++t_lock_calls;
  return real(m);
}
int pthread_cond_signal(pthread_cond_t* c) noexcept {
  const auto real = next(real_pthread_cond_signal, "pthread_cond_signal");
  ++t_lock_calls;
  return real(c);
}
int pthread_cond_broadcast(pthread_cond_t* c) noexcept {
  const auto real = next(real_pthread_cond_broadcast, "pthread_cond_broadcast");
  ++t_lock_calls;
  return real(c);
}
int sem_post(sem_t* s) noexcept {
  const auto real = next(real_sem_post, "sem_post");
  ++t_lock_calls;
  return real(s);
}
// std::atomic::wait and notify reach the futex through syscall(), not through pthread. Six argument
// words are passed on whatever the call had, as the C library's own syscall() takes them. The sixth sits
// in the caller's frame, past what a short call such as gettid pushed: AddressSanitizer would take that
// read for an underflow of the caller's stack.
__attribute__((no_sanitize("address"))) long syscall(long number, ...) noexcept {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& v : a) v = va_arg(args, long);
  va_end(args);
  const auto real = next(real_syscall, "syscall");
  if (number == SYS_futex) ++t_lock_calls;
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
#endif
