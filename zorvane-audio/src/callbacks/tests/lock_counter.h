// Counts, per thread, the calls into the pthread mutex, condition-variable and semaphore functions that
// can block or wake another thread (a futex system call underneath), and the futex system calls made
// through syscall() (std::atomic::wait and notify): this test binary interposes them.
// Under ThreadSanitizer, which intercepts the same functions itself, nothing is interposed and counting
// is unavailable.
#pragma once

#include <cstdint>

namespace zv::audio::testing {

bool lock_counting_available() noexcept;
uint64_t thread_lock_calls() noexcept;  // on the calling thread, since it started

}  // namespace zv::audio::testing
