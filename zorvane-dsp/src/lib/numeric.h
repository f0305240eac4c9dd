// Numeric helpers every layer shares. Out-of-range float->int casts are undefined behaviour in C++, and
// std::max/std::min propagate NaN where the system's rules want it ignored; these give one answer for all.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zv {

// Saturating conversion of a float to an integer type: truncates toward zero, NaN gives 0, values past
// the type's range give its minimum or maximum (so a negative value gives 0 for an unsigned type).
template <typename T, typename F>
constexpr T sat_cast(F x) noexcept {
  static_assert(std::is_integral_v<T> && std::is_floating_point_v<F>);
  if (std::isnan(x)) return 0;
  constexpr long double lo = static_cast<long double>(std::numeric_limits<T>::min());
  // max()+1 is a power of two and exact in long double, unlike max() itself for 64-bit types.
  constexpr long double hi_excl = static_cast<long double>(std::numeric_limits<T>::max()) + 1.0L;
  const long double v = static_cast<long double>(x);
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi_excl) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// Maximum and minimum that ignore a NaN operand (the other one wins); NaN only when both are NaN.
inline float fmax_nan(float a, float b) noexcept {
  return std::fmax(a, b);
}
inline double fmax_nan(double a, double b) noexcept {
  return std::fmax(a, b);
}
inline float fmin_nan(float a, float b) noexcept {
  return std::fmin(a, b);
}
inline double fmin_nan(double a, double b) noexcept {
  return std::fmin(a, b);
}

// Rounding with halves away from zero (std::round), never the banker's rounding of nearbyint/lrint.
inline double round_half_away(double x) noexcept {
  return std::round(x);
}
inline float round_half_away(float x) noexcept {
  return std::round(x);
}

// IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN. Key on the bit pattern with
// the sign flipped so that integer comparison gives that order.
inline int64_t total_order_key(double x) noexcept {
  int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}
inline int32_t total_order_key(float x) noexcept {
  int32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// Comparator for std::sort / std::nth_element in total order.
struct TotalOrderLess {
  bool operator()(double a, double b) const noexcept { return total_order_key(a) < total_order_key(b); }
  bool operator()(float a, float b) const noexcept { return total_order_key(a) < total_order_key(b); }
};

inline int total_order_cmp(double a, double b) noexcept {
  const auto ka = total_order_key(a), kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

}  // namespace zv
