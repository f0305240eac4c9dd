// The onset envelope's log compression, out[j] = std::log(1.0f + 100.0f * m[j]), with the bits of the C
// library's logf. glibc's logf on a processor with FMA is a 16-entry table and a short polynomial in
// double precision; for finite arguments of at least 1 the same operations on four values at a time
// give its exact results. That form is used only when a check against std::log on a spread of
// arguments, made once per process, finds no difference (another C library or processor keeps the
// plain calls), and only for finite magnitudes.
#pragma once

#include <cstddef>

namespace zv::dsp {

// m and out: n values each; m holds non-negative magnitudes.
void onset_log(const float* m, float* out, std::size_t n) noexcept;

// Whether onset_log runs the vector form (for tests).
bool onset_log_vectorised() noexcept;

}  // namespace zv::dsp
