// The onset envelope's log compression, out[j] = ln(1 + 100 m[j]), two bins at a time with the inline
// logarithm of float_math.h: a libm call per bin was a large part of the analyzer's time.
#pragma once

#include <cstddef>

namespace zv::dsp {

// m and out: n values each; m holds non-negative magnitudes.
void onset_log(const float* m, float* out, std::size_t n) noexcept;

}  // namespace zv::dsp
