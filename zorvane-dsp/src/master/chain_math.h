// The single-precision tanh, log10 and decibel factor of the master chain's per-sample path, inline and
// evaluated in double precision. The libm float functions are calls the loop cannot overlap and cost more
// than every other stage together; these keep about 1e-15 relative error before the final rounding, so
// they give the correctly rounded float except in cases within that distance of a rounding boundary
// (the float libm versions are off by up to two units in the last place). Only +, -, *, / and bit
// operations: the results do not depend on the platform's libm.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace zv::dsp {
namespace chain_math_detail {

// exp(y) = scale * (1 + em) with scale = 2^k, for |y| below about 700.
struct ExpParts {
  double scale, em;
};

inline ExpParts exp_parts(double y) noexcept {
  constexpr double kInvLn2 = 1.4426950408889634;
  // ln 2 split so that k * kLn2Hi is exact for |k| < 2^20.
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer
  const double kd = (y * kInvLn2 + kShifter) - kShifter;
  const double r = (y - kd * kLn2Hi) - kd * kLn2Lo;  // |r| <= ln(2)/2 + a hair
  // expm1(r) by its Taylor series to r^12 (the next term is below 2e-16 relative), in Estrin form.
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double p01 = 1.0 + r * (1.0 / 2);
  const double p23 = 1.0 / 6 + r * (1.0 / 24);
  const double p45 = 1.0 / 120 + r * (1.0 / 720);
  const double p67 = 1.0 / 5040 + r * (1.0 / 40320);
  const double p89 = 1.0 / 362880 + r * (1.0 / 3628800);
  const double p1011 = 1.0 / 39916800 + r * (1.0 / 479001600);
  const double q = (p01 + r2 * p23) + r4 * (p45 + r2 * p67) + r8 * (p89 + r2 * p1011);
  const int64_t k = static_cast<int64_t>(kd);
  return {std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52), r * q};
}

}  // namespace chain_math_detail

// tanh(y), odd, exactly +-1 where the float result rounds there.
inline float tanh_f32(float y) noexcept {
  const float a = std::fabs(y);
  if (!(a < 20.0f)) return std::isnan(y) ? y : std::copysign(1.0f, y);  // tanh(20) is 1 - 8e-18
  // tanh(a) = u / (u + 2) with u = expm1(2a), which stays accurate for tiny a.
  const auto [scale, em] = chain_math_detail::exp_parts(2.0 * static_cast<double>(a));
  const double u = scale * em + (scale - 1.0);
  return std::copysign(static_cast<float>(u / (u + 2.0)), y);
}

// log10(x); zero, negative, subnormal, infinite and NaN inputs go to std::log10.
inline float log10_f32(float x) noexcept {
  if (!(x >= FLT_MIN && x <= FLT_MAX)) return std::log10(x);
  constexpr double kLog10Of2 = 0.30102999566398120;
  constexpr double kLog10OfE = 0.43429448190325182;
  // x = 2^e * m with m in [sqrt(2)/2, sqrt(2)].
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const uint32_t mantissa = bits & 0x7fffffu;
  const uint32_t up = mantissa > 0x3504f3u ? 1u : 0u;  // above the mantissa of sqrt(2)
  const int e = static_cast<int>(bits >> 23) - 127 + static_cast<int>(up);
  const double m = std::bit_cast<float>((mantissa | 0x3f800000u) - (up << 23));
  // ln m = 2 atanh(s) = 2s (1 + z/3 + z^2/5 + ...), s = (m - 1)/(m + 1), z = s^2 <= 0.0295; to z^8 the
  // rest is below 1e-15 relative.
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const double p01 = 1.0 + z * (1.0 / 3);
  const double p23 = 1.0 / 5 + z * (1.0 / 7);
  const double p45 = 1.0 / 9 + z * (1.0 / 11);
  const double p67 = 1.0 / 13 + z * (1.0 / 15);
  const double series = (p01 + z2 * p23) + z4 * (p45 + z2 * p67) + z8 * (1.0 / 17);
  const double ln_m = (s + s) * series;
  return static_cast<float>(static_cast<double>(e) * kLog10Of2 + ln_m * kLog10OfE);
}

// The decibel factor 10^(db/20) of db_to_gain (levels.h): -150 dB and below give exactly 0, the
// quotient db/20 is taken in single precision as there.
inline float db_to_gain_f32(float db) noexcept {
  if (db <= -150.0f) return 0.0f;
  const float t = db / 20.0f;
  if (!(t < 38.0f)) return std::pow(10.0f, t);  // NaN, and results near or past the float range
  constexpr double kLn10 = 2.302585092994045684;
  const auto [scale, em] = chain_math_detail::exp_parts(static_cast<double>(t) * kLn10);
  return static_cast<float>(scale + scale * em);
}

}  // namespace zv::dsp
