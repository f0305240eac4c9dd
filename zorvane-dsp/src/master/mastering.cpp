/*
 * Builds a usable settings record by copying the input and then rewriting its numeric fields in
 * the copy, each on its own, so one bad value never disturbs another. A default record comes back
 * equal, since its values lie inside their ranges.
 */
#include "zorvane-dsp/src/master/mastering.h"

#include <algorithm>
#include <cmath>

namespace zv::dsp {
namespace {

// The finite test must come first: std::clamp would return NaN unchanged and turn infinity into a
// bound. A ratio of 50 becomes 20, but an infinite one becomes 2.
inline float fix(float v, float lo, float hi, float fallback) noexcept {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

}  // namespace

Mastering mastering_sanitize(const Mastering& s) noexcept {
  Mastering n = s;
  for (int i = 0; i < 5; ++i) {
    Band& b = n.eq[i];
    // The fallback depends on the band: NaN gives 30 Hz in band 0 and 3000 Hz in band 3.
    b.freq = fix(b.freq, 20.0f, 20000.0f, kBandDefaultFreq[i]);
    b.gainDb = fix(b.gainDb, -18.0f, 18.0f, 0.0f);
    b.q = fix(b.q, 0.1f, 10.0f, kBandDefaultQ[i]);
  }
  Compressor& c = n.compressor;
  c.thresholdDb = fix(c.thresholdDb, -60.0f, 0.0f, -18.0f);
  c.ratio = fix(c.ratio, 1.0f, 20.0f, 2.0f);
  c.attackMs = fix(c.attackMs, 0.1f, 200.0f, 20.0f);
  c.releaseMs = fix(c.releaseMs, 10.0f, 2000.0f, 200.0f);
  c.makeupDb = fix(c.makeupDb, 0.0f, 24.0f, 0.0f);
  n.saturation.driveDb = fix(n.saturation.driveDb, 0.0f, 24.0f, 6.0f);
  n.saturation.mix = fix(n.saturation.mix, 0.0f, 1.0f, 0.5f);
  n.width = fix(n.width, 0.0f, 2.0f, 1.0f);
  n.delay.timeMs = fix(n.delay.timeMs, 1.0f, 2000.0f, 375.0f);
  n.delay.feedback = fix(n.delay.feedback, 0.0f, 0.9f, 0.3f);
  n.delay.mix = fix(n.delay.mix, 0.0f, 1.0f, 0.15f);
  n.reverb.size = fix(n.reverb.size, 0.0f, 1.0f, 0.5f);
  n.reverb.damping = fix(n.reverb.damping, 0.0f, 1.0f, 0.5f);
  n.reverb.mix = fix(n.reverb.mix, 0.0f, 1.0f, 0.1f);
  n.gainDb = fix(n.gainDb, -24.0f, 24.0f, 0.0f);
  n.limiter.ceilingDb = fix(n.limiter.ceilingDb, -12.0f, 0.0f, -1.0f);
  n.limiter.releaseMs = fix(n.limiter.releaseMs, 1.0f, 1000.0f, 100.0f);
  return n;
}

}  // namespace zv::dsp
