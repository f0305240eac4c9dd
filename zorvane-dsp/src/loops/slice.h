// Helpers of the loop and one-shot export: snapping a slice start onto the foot of its attack and a zero
// crossing, and peak normalisation. Interleaved stereo f32; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zv::dsp {

// -0.3 dBFS in single precision, the export's normalisation target.
inline constexpr float kLoopExportPeak = 0.96605086f;

// The frame where the steepest rise of level within 25 ms before to 15 ms after `start` begins, moved to a
// sign change of L + R at most 2 ms earlier. Never leaves the array.
size_t loops_snap_slice_start(std::span<const float> samples, uint32_t sample_rate, size_t start);

// Scales the samples so that the largest |sample| becomes `target`; returns the gain (1 for an empty or
// nearly silent buffer, which is left alone).
float loops_normalize_peak(std::span<float> samples, float target);

}  // namespace zv::dsp
