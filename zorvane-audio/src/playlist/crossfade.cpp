/*
 * Clamps the position, then evaluates the chosen curve on it, with linear as the fallback.
 */
#include "zorvane-audio/src/playlist/crossfade.h"

#include <cmath>
#include <numbers>

namespace zv::audio {

float crossfade_gain(FadeCurve curve, double x) noexcept {
  // Negated because NaN fails every comparison and must land on 0 too.
  if (!(x > 0.0)) x = 0.0;
  if (x > 1.0) x = 1.0;
  switch (curve) {
    case FadeCurve::Linear:
      return static_cast<float>(x);
    case FadeCurve::EqualPower:
      return static_cast<float>(std::sin(x * std::numbers::pi / 2.0));
    case FadeCurve::Smooth:
      return static_cast<float>(0.5 - 0.5 * std::cos(x * std::numbers::pi));
  }
  return static_cast<float>(x);
}

}  // namespace zv::audio
