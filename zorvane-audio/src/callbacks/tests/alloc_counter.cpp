/*
 * Sends the replaced forms of operator new and delete through one malloc-based pair that bumps
 * thread-local counters. A test reads a counter before and after some work on the same thread and
 * compares.
 */
#include "zorvane-audio/src/callbacks/tests/alloc_counter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// A block freed on another thread counts as a free there, so the two counters of one thread need
// not balance.
thread_local uint64_t t_allocs = 0;
thread_local uint64_t t_frees = 0;

void* counted_alloc(std::size_t n, std::size_t align) {
  ++t_allocs;
  void* p = nullptr;
  // The plain forms pass 0 and land here, as malloc already aligns for max_align_t. Blocks from
  // posix_memalign may go to std::free too.
  if (align <= alignof(std::max_align_t)) {
    // malloc(0) may return null, which would be mistaken for exhaustion.
    p = std::malloc(n ? n : 1);
  } else if (posix_memalign(&p, align, n ? n : 1) != 0) {
    p = nullptr;
  }
  if (!p) throw std::bad_alloc();
  return p;
}
void counted_free(void* p) noexcept {
  // Deleting null is legal and releases nothing, so it is not counted.
  if (!p) return;
  ++t_frees;
  std::free(p);
}
}  // namespace

namespace zv::audio::testing {
uint64_t thread_allocations() noexcept {
  return t_allocs;
}
uint64_t thread_frees() noexcept {
  return t_frees;
}
}  // namespace zv::audio::testing

void* operator new(std::size_t n) {
  return counted_alloc(n, 0);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
