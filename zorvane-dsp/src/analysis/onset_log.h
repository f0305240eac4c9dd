// The onset envelope's log compression, out[j] = ln(1 + 100 m[j]), several bins at a time with the inline
// logarithm of float_math.h (a libm call per bin was a large part of the analyzer's time), and the
// spectral flux taken in the same pass.
#pragma once

#include <cstddef>

#include "zorvane-dsp/src/analysis/vector_path.h"

namespace zv::dsp {

// m and out: n values each; m holds non-negative magnitudes.
void onset_log(const float* m, float* out, std::size_t n) noexcept;

// One frame's spectral flux: cur[j] = ln(1 + 100 m[j]) replaces prev[j], and the answer is the sum, in bin
// order from 0, of max(cur[j] − prev[j], 0), a NaN or zero difference adding +0.
float onset_log_flux(const float* m, float* prev, std::size_t n, VectorPath path = VectorPath::best) noexcept;

}  // namespace zv::dsp
