// Counts heap allocations and frees per thread: this test binary replaces the global operator new and
// operator delete.
#pragma once

#include <cstdint>

namespace zv::audio::testing {

uint64_t thread_allocations() noexcept;  // on the calling thread, since it started
uint64_t thread_frees() noexcept;

}  // namespace zv::audio::testing
