// Single-precision tanh, log, log10 and the decibel factor, inline and evaluated in double precision, for
// per-sample loops where a libm float call is a call the loop cannot overlap (they took half of the master
// chain's time). They keep about 1e-15 relative error before the final rounding, so they give the correctly
// rounded float except in cases within that distance of a rounding boundary (the float libm versions are off
// by up to two units in the last place). Over their fast ranges they use only +, -, *, / and bit operations,
// so the results do not depend on the platform's libm.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace zv::dsp {

// The bit casts below are the compiler's builtin, not std::bit_cast: that is a function, which an
// unoptimized build calls, and a vector of 256 bits or more passed to it from a function built for a
// wider target (the analysis' AVX2 and AVX-512 paths) goes by another convention than the callee's: the
// Debug build crashed there.

// Two lanes (left and right, or two neighbouring samples): one vector operation does exactly the two
// scalar ones, so a lane's result is the scalar function's, bit for bit.
using f64x2 = double __attribute__((vector_size(16)));
using i64x2 = int64_t __attribute__((vector_size(16)));
using f32x2 = float __attribute__((vector_size(8)));
using u32x2 = uint32_t __attribute__((vector_size(8)));

namespace float_math_detail {

// exp(y) = scale * (1 + em) with scale = 2^k, for |y| below about 700; D is double or f64x2, I the
// integer of the same width.
template <class D, class I>
inline void exp_parts(D y, D& scale, D& em) noexcept {
  constexpr double kInvLn2 = 1.4426950408889634;
  // ln 2 split so that k * kLn2Hi is exact for |k| < 2^20.
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  // Adding 1.5 * 2^52 rounds to an integer, which then sits in the low bits of the sum.
  const D shifter = D{} + 0x1.8p52;
  const D t = y * kInvLn2 + shifter;
  const D kd = t - shifter;
  const D r = (y - kd * kLn2Hi) - kd * kLn2Lo;  // |r| <= ln(2)/2 + a hair
  // expm1(r) by its Taylor series to r^12 (the next term is below 2e-16 relative), in Estrin form.
  const D r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const D p01 = 1.0 + r * (1.0 / 2);
  const D p23 = 1.0 / 6 + r * (1.0 / 24);
  const D p45 = 1.0 / 120 + r * (1.0 / 720);
  const D p67 = 1.0 / 5040 + r * (1.0 / 40320);
  const D p89 = 1.0 / 362880 + r * (1.0 / 3628800);
  const D p1011 = 1.0 / 39916800 + r * (1.0 / 479001600);
  const D q = (p01 + r2 * p23) + r4 * (p45 + r2 * p67) + r8 * (p89 + r2 * p1011);
  const I k = __builtin_bit_cast(I, t) - __builtin_bit_cast(I, shifter);
  scale = __builtin_bit_cast(D, (k + 1023) << 52);
  em = r * q;
}

// tanh(a) for 0 <= a < 20 as u / (u + 2) with u = expm1(2a), which stays accurate for tiny a.
template <class D, class I>
inline D tanh_of_magnitude(D a) noexcept {
  D scale, em;
  exp_parts<D, I>(a + a, scale, em);
  const D u = scale * em + (scale - 1.0);
  return u / (u + 2.0);
}

}  // namespace float_math_detail

// tanh(y), odd, exactly +-1 where the float result rounds there.
inline float tanh_f32(float y) noexcept {
  const float a = std::fabs(y);
  if (!(a < 20.0f)) return std::isnan(y) ? y : std::copysign(1.0f, y);  // tanh(20) is 1 - 8e-18
  const double t = float_math_detail::tanh_of_magnitude<double, int64_t>(a);
  return std::copysign(static_cast<float>(t), y);
}

// tanh_f32 of both lanes.
inline f32x2 tanh_f32x2(f32x2 y) noexcept {
  const u32x2 bits = __builtin_bit_cast(u32x2, y);
  const f32x2 a = __builtin_bit_cast(f32x2, bits & 0x7fffffffu);
  if (!(a[0] < 20.0f && a[1] < 20.0f)) return f32x2{tanh_f32(y[0]), tanh_f32(y[1])};
  const f64x2 t = float_math_detail::tanh_of_magnitude<f64x2, i64x2>(__builtin_convertvector(a, f64x2));
  // t >= +0, so setting the sign bit of y is copysign.
  const u32x2 tb = __builtin_bit_cast(u32x2, __builtin_convertvector(t, f32x2));
  return __builtin_bit_cast(f32x2, tb | (bits & 0x80000000u));
}

namespace float_math_detail {

// x = 2^e * m for a normal positive float x, with ln m; F, U, S, D are float, uint32_t, int32_t, double
// or their two-lane vectors.
template <class F, class U, class S, class D>
[[gnu::always_inline]] inline void log_parts(F x, D& ed, D& ln_m) noexcept {
  // m in [sqrt(2)/2, sqrt(2)].
  const U bits = __builtin_bit_cast(U, x);
  const U mantissa = bits & 0x7fffffu;
  const U up = (mantissa + (0x800000u - 0x3504f4u)) >> 23;  // 1 above the mantissa of sqrt(2), else 0
  const S e = __builtin_bit_cast(S, (bits >> 23) + up) - 127;
  const F m = __builtin_bit_cast(F, (mantissa | 0x3f800000u) - (up << 23));
  D md;
  if constexpr (std::is_same_v<D, double>) {
    md = m;
    ed = e;
  } else {
    md = __builtin_convertvector(m, D);
    ed = __builtin_convertvector(e, D);
  }
  // ln m = 2 atanh(s) = 2s (1 + z/3 + z^2/5 + ...), s = (m - 1)/(m + 1), z = s^2 <= 0.0295; to z^8 the
  // rest is below 1e-15 relative.
  const D s = (md - 1.0) / (md + 1.0);
  const D z = s * s, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const D p01 = 1.0 + z * (1.0 / 3);
  const D p23 = 1.0 / 5 + z * (1.0 / 7);
  const D p45 = 1.0 / 9 + z * (1.0 / 11);
  const D p67 = 1.0 / 13 + z * (1.0 / 15);
  const D series = (p01 + z2 * p23) + z4 * (p45 + z2 * p67) + z8 * (1.0 / 17);
  ln_m = (s + s) * series;
}

template <class F, class U, class S, class D>
inline D log10_of_normal(F x) noexcept {
  constexpr double kLog10Of2 = 0.30102999566398120;
  constexpr double kLog10OfE = 0.43429448190325182;
  D ed, ln_m;
  log_parts<F, U, S, D>(x, ed, ln_m);
  return ed * kLog10Of2 + ln_m * kLog10OfE;
}

template <class F, class U, class S, class D>
[[gnu::always_inline]] inline D log_of_normal(F x) noexcept {
  constexpr double kLn2 = 0.69314718055994531;
  D ed, ln_m;
  log_parts<F, U, S, D>(x, ed, ln_m);
  return ed * kLn2 + ln_m;
}

constexpr double kLn10 = 2.302585092994045684;

}  // namespace float_math_detail

// log10(x); zero, negative, subnormal, infinite and NaN inputs go to std::log10.
inline float log10_f32(float x) noexcept {
  if (!(x >= FLT_MIN && x <= FLT_MAX)) return std::log10(x);
  return static_cast<float>(float_math_detail::log10_of_normal<float, uint32_t, int32_t, double>(x));
}

// log10_f32 of both lanes.
inline f32x2 log10_f32x2(f32x2 x) noexcept {
  if (!(x[0] >= FLT_MIN && x[0] <= FLT_MAX && x[1] >= FLT_MIN && x[1] <= FLT_MAX))
    return f32x2{log10_f32(x[0]), log10_f32(x[1])};
  using i32x2 = int32_t __attribute__((vector_size(8)));
  return __builtin_convertvector((float_math_detail::log10_of_normal<f32x2, u32x2, i32x2, f64x2>(x)), f32x2);
}

// ln(x); zero, negative, subnormal, infinite and NaN inputs go to std::log.
inline float log_f32(float x) noexcept {
  if (!(x >= FLT_MIN && x <= FLT_MAX)) return std::log(x);
  return static_cast<float>(float_math_detail::log_of_normal<float, uint32_t, int32_t, double>(x));
}

// log_f32 of both lanes.
inline f32x2 log_f32x2(f32x2 x) noexcept {
  if (!(x[0] >= FLT_MIN && x[0] <= FLT_MAX && x[1] >= FLT_MIN && x[1] <= FLT_MAX))
    return f32x2{log_f32(x[0]), log_f32(x[1])};
  using i32x2 = int32_t __attribute__((vector_size(8)));
  return __builtin_convertvector((float_math_detail::log_of_normal<f32x2, u32x2, i32x2, f64x2>(x)), f32x2);
}

// The decibel factor 10^(db/20) of db_to_gain (levels.h): -150 dB and below give exactly 0, the
// quotient db/20 is taken in single precision as there.
inline float db_to_gain_f32(float db) noexcept {
  if (db <= -150.0f) return 0.0f;
  const float t = db / 20.0f;
  if (!(t < 38.0f)) return std::pow(10.0f, t);  // NaN, and results near or past the float range
  double scale, em;
  float_math_detail::exp_parts<double, int64_t>(static_cast<double>(t) * float_math_detail::kLn10, scale, em);
  return static_cast<float>(scale + scale * em);
}

// db_to_gain_f32 of both lanes.
inline f32x2 db_to_gain_f32x2(f32x2 db) noexcept {
  const f32x2 t = db / 20.0f;
  if (!(db[0] > -150.0f && db[1] > -150.0f && t[0] < 38.0f && t[1] < 38.0f))
    return f32x2{db_to_gain_f32(db[0]), db_to_gain_f32(db[1])};
  f64x2 scale, em;
  float_math_detail::exp_parts<f64x2, i64x2>(__builtin_convertvector(t, f64x2) * float_math_detail::kLn10,
                                             scale, em);
  return __builtin_convertvector(scale + scale * em, f32x2);
}

}  // namespace zv::dsp
