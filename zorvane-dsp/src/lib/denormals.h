// Flush-to-zero and denormals-are-zero for the calling thread: filter tails that decay towards silence
// otherwise settle on subnormal numbers, which the x86 FPU processes many times slower. Every thread that
// runs DSP sets it once before its first block.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace zv::dsp {

inline void flush_denormals_on_this_thread() noexcept {
#if defined(__SSE__) || defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // FTZ | DAZ
#endif
}

}  // namespace zv::dsp
