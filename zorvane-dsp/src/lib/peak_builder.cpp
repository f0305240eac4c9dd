/*
 * Folds interleaved samples into one byte per group of frames. The running peak and frame count
 * live in the builder, so a group may span several pushes, and finish closes whatever group is
 * still open.
 */
#include "zorvane-dsp/src/lib/peak_builder.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {
namespace {

uint8_t peak_byte(float peak) {
  // Peaks above full scale cap at 255; 0.5 gives 127.5, which rounds up to 128.
  const float v = round_half_away(fmin_nan(peak, 1.0f) * 255.0f);
  return static_cast<uint8_t>(sat_cast<uint8_t>(v));
}

}  // namespace

void peak_builder_push(PeakBuilder& b, std::span<const float> samples) {
  // A zero channel count can only come from a caller's bug; no frame can be formed from it.
  if (b.channels == 0) std::abort();
  const uint64_t frames = samples.size() / b.channels;
  const float* s = samples.data();
  for (uint64_t f = 0; f < frames; ++f, s += b.channels) {
    float m = 0.0f;
    for (uint64_t c = 0; c < b.channels; ++c) m = fmax_nan(m, std::fabs(s[c]));
    b.peak = fmax_nan(b.peak, m);
    if (++b.count >= b.frames_per_peak) {
      b.bytes.push_back(peak_byte(b.peak));
      b.peak = 0.0f;
      b.count = 0;
    }
  }
}

std::vector<uint8_t> peak_builder_finish(PeakBuilder& b) {
  if (b.count > 0) {
    b.bytes.push_back(peak_byte(b.peak));
    b.peak = 0.0f;
    b.count = 0;
  }
  // The exchange leaves an empty vector, so the builder can start again with the same settings.
  return std::exchange(b.bytes, {});
}

}  // namespace zv::dsp
