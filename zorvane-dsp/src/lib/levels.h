// Buffer level helpers and the decibel-to-factor rule shared by the meters, the mixer and the renders.
// They never fail on audio input: an empty buffer gives 0 and a NaN sample never wins a maximum.
#pragma once

#include <span>

namespace zv::dsp {

// Square root of the mean of the squares, summed in f32 in array order; 0 for an empty array.
float buffer_rms(std::span<const float> samples) noexcept;

// Largest absolute sample, starting from 0; NaN samples are ignored.
float buffer_peak(std::span<const float> samples) noexcept;

// 10^(dB/20) in single precision; -150 dB and below give exactly 0 (a NaN stays NaN).
float db_to_gain(float db) noexcept;

// 20 log10(peak) in single precision, never below -150 dB (also for 0, a negative or a NaN peak).
float peak_to_db(float peak) noexcept;

}  // namespace zv::dsp
