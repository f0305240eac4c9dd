// The stereo mastering processor of the master bus: five-band equaliser, soft-knee compressor, tanh
// saturation, width, feedback delay, Freeverb-style reverb, output gain and a look-ahead peak limiter,
// crossfaded in and out over 10 ms. The output is always delayed by `lookahead` frames.
//
// Real-time contract of master_chain_update and master_chain_process (called on the device thread): no
// allocation or free, no lock, no I/O, bounded work per frame. Every buffer is sized by master_chain_new.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvane-dsp/src/lib/ramp.h"
#include "zorvane-dsp/src/master/biquad.h"
#include "zorvane-dsp/src/master/mastering.h"
#include "zorvane-dsp/src/master/window_min.h"

namespace zv::dsp {

struct DelayLine {
  std::vector<float> buffer;  // at least 1 sample
  std::size_t pos = 0;
  float store = 0.0f;  // the comb's damping filter
};

struct MasterChain {
  // Set at creation.
  float fs = 1.0f;
  uint32_t lookahead = 1;       // L frames: the limiter's look-ahead and the chain's latency
  uint32_t ramp_length = 1;     // 10 ms
  std::size_t echo_frames = 1;  // K

  // Effect state.
  std::array<Biquad, 5> eq{};
  float envelope_db = 0.0f;
  std::vector<float> echo;  // stereo interleaved, K frames
  std::size_t echo_write = 0;
  std::array<std::array<DelayLine, 8>, 2> combs;
  std::array<std::array<DelayLine, 4>, 2> allpasses;

  // Limiter state.
  std::vector<float> look;         // stereo interleaved, L frames
  WindowMin gain_history;          // the last L + 1 required gains
  std::vector<float> smooth_ring;  // L entries, indexed with the look-ahead buffer
  double smooth_sum = 0.0;
  std::size_t look_index = 0;
  float limiter_gain = 1.0f;

  Ramp on_ramp;
  Mastering settings;

  // Derived from the settings.
  float attack_coef = 0.0f, release_coef = 0.0f;
  float makeup = 1.0f, drive = 1.0f, output_gain = 1.0f, ceiling = 1.0f;
  float limiter_release_coef = 0.0f;

  // Largest gain reduction in dB since the owner last reset it to 0.
  float reduction_meter_db = 0.0f;

  // Working space of master_chain_process, which runs each stage over a chunk of frames at a time:
  // the processed frames, and per frame the ramp value and the compressor's reduction.
  std::vector<float> work;
  std::vector<float> work_ramp;
  std::vector<float> work_reduction;
};

// A chain for `sample_rate` with the default settings (off), every state cleared.
MasterChain master_chain_new(uint32_t sample_rate);

// A chain with `settings` applied and the on/off crossfade already at its end, for offline renders.
MasterChain master_chain_build(uint32_t sample_rate, const Mastering& settings);

// Applies new settings; never allocates. Switching off freezes the other fields for the fade-out;
// switching on from fully closed clears the effect states first.
void master_chain_update(MasterChain& chain, const Mastering& settings) noexcept;

// Recomputes every derived value from already sanitized settings.
void master_chain_update_coefficients(MasterChain& chain, const Mastering& sanitized) noexcept;

// Processes floor(size/2) interleaved stereo frames in place.
void master_chain_process(MasterChain& chain, std::span<float> samples) noexcept;

inline uint32_t master_chain_latency(const MasterChain& chain) noexcept {
  return chain.lookahead;
}

// Reads the gain-reduction meter and resets it to 0.
inline float master_chain_take_reduction(MasterChain& chain) noexcept {
  const float r = chain.reduction_meter_db;
  chain.reduction_meter_db = 0.0f;
  return r;
}

}  // namespace zv::dsp
