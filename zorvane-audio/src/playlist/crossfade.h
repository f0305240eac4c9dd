// Fade shapes of the playlist mixes: the gain of a fade at a position, x = 0 silent, x = 1 full level.
// Pure functions, any thread.
#pragma once

#include <cstdint>

namespace zv::audio {

enum class FadeCurve : std::uint8_t { Linear = 0, EqualPower = 1, Smooth = 2 };

// x is clamped to [0, 1] (NaN gives 0); computed in double, used in single precision.
float crossfade_gain(FadeCurve curve, double x) noexcept;

}  // namespace zv::audio
