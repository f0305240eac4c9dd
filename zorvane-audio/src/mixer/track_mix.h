// One track's step of a stereo mix: its interleaved block scaled by a left and a right gain ramp and
// added into the bus. The live mixer calls it with the ramps that follow the track's mix controls, the
// offline mixdown with ramps settled on its fixed gains, so both compute every sample the same way.
//
// Contract: device-thread safe (no allocation or free, no lock, no system call); the loop is bounded by
// the shorter of the two spans. The bus and the block must not overlap.
#pragma once

#include <cstddef>
#include <span>

#include "zorvane-dsp/src/lib/ramp.h"

namespace zv::audio {

// Mixes k = min(bus.size(), block.size()) / 2 frames: for each frame i < k, bus[2i] += block[2i] x the next
// left ramp value and bus[2i+1] += block[2i+1] x the next right ramp value. Each ramp advances by exactly k
// frames; a settled ramp multiplies by its current value. Returns k.
std::size_t track_mix_add(std::span<float> bus, std::span<const float> block, dsp::Ramp& left,
                          dsp::Ramp& right) noexcept;

}  // namespace zv::audio
