// The balance pan law of the mixer and the offline mixdown: the centre leaves both channels at full
// level, a hard side silences the other channel exactly.
#pragma once

#include <utility>

namespace zv::dsp {

// (left gain, right gain) for a pan in [-1, 1]; outside values are clamped and NaN acts as 0.
std::pair<float, float> pan_gains(float pan) noexcept;

}  // namespace zv::dsp
