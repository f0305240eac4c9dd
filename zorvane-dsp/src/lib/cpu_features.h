// What this processor's vector units offer, asked once per process, for the code that picks a vector
// path at run time. x86-64 with GCC or Clang only: elsewhere there is nothing to ask, and the answer is no.
#pragma once

namespace zv::dsp {

#if defined(__x86_64__) && defined(__GNUC__)

inline bool cpu_has_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

inline bool cpu_has_avx2_fma() noexcept {
  static const bool yes = cpu_has_avx2() && __builtin_cpu_supports("fma");
  return yes;
}

inline bool cpu_has_avx512f() noexcept {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes;
}

#else

inline bool cpu_has_avx2() noexcept {
  return false;
}
inline bool cpu_has_avx2_fma() noexcept {
  return false;
}
inline bool cpu_has_avx512f() noexcept {
  return false;
}

#endif

}  // namespace zv::dsp
