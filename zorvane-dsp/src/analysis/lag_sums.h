// The sums behind the tempo estimate's autocorrelation, s_k = sum of v[i]·v[i + k] over i < n − k. Each
// lag is added in index order, as the plain loop adds it, so every sum has the plain loop's bits; the lags
// run side by side because one lag's sum is a chain of dependent additions that leaves the processor idle.
#pragma once

#include <cstddef>
#include <span>

namespace zv::dsp {

// out[j] = s_{first + j}; a lag of n or more sums nothing and gives 0.
void lag_sums(std::span<const double> v, std::size_t first, std::span<double> out) noexcept;

}  // namespace zv::dsp
