/*
 * Maps a pan position to two cosine gains, lowering just the side the sound is panned away from.
 */
#include "zorvane-dsp/src/lib/pan.h"

#include <algorithm>
#include <cmath>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

std::pair<float, float> pan_gains(float pan) noexcept {
  const float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
  constexpr float half_pi = 1.5707964f;
  const float left = std::cos(fmax_nan(p, 0.0f) * half_pi);
  const float right = std::cos(fmax_nan(-p, 0.0f) * half_pi);
  // The float half_pi lies just above pi/2, so a hard pan's cosine comes out slightly negative;
  // this makes it 0.
  return {fmax_nan(left, 0.0f), fmax_nan(right, 0.0f)};
}

}  // namespace zv::dsp
