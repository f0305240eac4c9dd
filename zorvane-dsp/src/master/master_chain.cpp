#include "zorvane-dsp/src/master/master_chain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorvane-dsp/src/lib/levels.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {
namespace {

constexpr int kCombLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassLengths[4] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;

// The NaN-ignoring maximum of two values, inline: std::fmax is a library call here, and the chain takes
// several maxima per frame.
inline float max_nan(float a, float b) noexcept {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

inline bool finite2(float a, float b) noexcept {
  return std::isfinite(a) && std::isfinite(b);
}

std::size_t line_length(int base, float fs) {
  const float len = round_half_away(static_cast<float>(base) * fs / 44100.0f);
  return std::max<std::size_t>(1, sat_cast<std::size_t>(len));
}

void clear_reverb(MasterChain& c) noexcept {
  for (auto& side : c.combs)
    for (auto& line : side) {
      std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
      line.store = 0.0f;
    }
  for (auto& side : c.allpasses)
    for (auto& line : side) std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
}

void clear_effect_state(MasterChain& c) noexcept {
  for (auto& bq : c.eq) biquad_reset(bq);
  c.envelope_db = 0.0f;
  std::fill(c.echo.begin(), c.echo.end(), 0.0f);
  clear_reverb(c);
}

void reset_limiter(MasterChain& c) noexcept {
  c.gain_history.refill(1.0f);
  std::fill(c.smooth_ring.begin(), c.smooth_ring.end(), 1.0f);
  c.smooth_sum = static_cast<double>(c.lookahead);
  c.limiter_gain = 1.0f;
}

// The compressor's target gain change in dB for a level `over` dB above the threshold (6 dB soft knee).
inline float compressor_target(float over, float ratio) noexcept {
  const float slope = 1.0f / ratio - 1.0f;
  if (over <= -3.0f) return 0.0f;
  if (over < 3.0f) return slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
  return slope * over;
}

inline float comb_bank(std::array<DelayLine, 8>& bank, float input, float feedback, float damp) noexcept {
  float sum = 0.0f;
  for (DelayLine& d : bank) {
    const float out = d.buffer[d.pos];
    d.store = out * (1.0f - damp) + d.store * damp;
    d.buffer[d.pos] = input + d.store * feedback;
    if (++d.pos == d.buffer.size()) d.pos = 0;
    sum += out;
  }
  return sum;
}

inline float allpass_bank(std::array<DelayLine, 4>& bank, float y) noexcept {
  for (DelayLine& d : bank) {
    const float b = d.buffer[d.pos];
    d.buffer[d.pos] = y + b * 0.5f;
    y = b - y;
    if (++d.pos == d.buffer.size()) d.pos = 0;
  }
  return y;
}

// The processed path of one frame; returns the compressor's reduction in dB. A stage whose output stops
// being finite (only a huge finite input can do that once settings are sanitized) has its state reset
// and the frame is silenced, so one bad frame never poisons the recursions for good.
float process_effects(MasterChain& c, float& l, float& r) noexcept {
  const Mastering& s = c.settings;
  for (int b = 0; b < 5; ++b)
    if (s.eq[b].on) biquad_run_frame(c.eq[b], l, r);
  // A state that overflowed shows in the output by the next frame at the latest.
  if (!finite2(l, r)) {
    for (Biquad& bq : c.eq) biquad_reset(bq);
    l = r = 0.0f;
  }

  float comp_reduction = 0.0f;
  if (s.compressor.on) {
    const float p = max_nan(std::fabs(l), std::fabs(r));
    const float over = 20.0f * std::log10(max_nan(p, 1e-9f)) - s.compressor.thresholdDb;
    const float k = compressor_target(over, s.compressor.ratio);
    const float coef = k < c.envelope_db ? c.attack_coef : c.release_coef;
    c.envelope_db = (c.envelope_db - k) * coef + k;
    if (!std::isfinite(c.envelope_db)) c.envelope_db = 0.0f;
    const float g = db_to_gain(c.envelope_db) * c.makeup;
    l *= g;
    r *= g;
    comp_reduction = -c.envelope_db;
  }

  if (s.saturation.on && s.saturation.mix > 0.0f) {
    const float mix = s.saturation.mix, d = c.drive;
    l = l + mix * (std::tanh(d * l) / d - l);
    r = r + mix * (std::tanh(d * r) / d - r);
  }

  if (s.width != 1.0f) {
    const float m = (l + r) / 2.0f;
    const float sd = (l - r) / 2.0f * s.width;
    l = m + sd;
    r = m - sd;
  }

  if (s.delay.on) {
    const std::size_t K = c.echo_frames;
    std::size_t d = sat_cast<std::size_t>(round_half_away(s.delay.timeMs * 0.001f * c.fs));
    if (d == 0) d = 1;
    d = std::min(d, K - 1);
    const std::size_t rd = c.echo_write >= d ? c.echo_write - d : c.echo_write + K - d;
    const float dl = c.echo[2 * rd], dr = c.echo[2 * rd + 1];
    const float wl = l + dl * s.delay.feedback, wr = r + dr * s.delay.feedback;
    if (finite2(wl, wr)) {
      c.echo[2 * c.echo_write] = wl;
      c.echo[2 * c.echo_write + 1] = wr;
      l += s.delay.mix * dl;
      r += s.delay.mix * dr;
    } else {
      std::fill(c.echo.begin(), c.echo.end(), 0.0f);
      l = r = 0.0f;
    }
    c.echo_write = c.echo_write + 1 == K ? 0 : c.echo_write + 1;
  }

  if (s.reverb.on) {
    const float input = (l + r) * 0.015f;
    const float feedback = s.reverb.size * 0.28f + 0.7f;
    const float damp = s.reverb.damping * 0.4f;
    const float yl = allpass_bank(c.allpasses[0], comb_bank(c.combs[0], input, feedback, damp));
    const float yr = allpass_bank(c.allpasses[1], comb_bank(c.combs[1], input, feedback, damp));
    if (finite2(yl, yr)) {
      l += s.reverb.mix * 3.0f * yl;
      r += s.reverb.mix * 3.0f * yr;
    } else {
      clear_reverb(c);
      l = r = 0.0f;
    }
  }
  return comp_reduction;
}

}  // namespace

MasterChain master_chain_new(uint32_t sample_rate) {
  MasterChain c;
  c.fs = sample_rate == 0 ? 1.0f : static_cast<float>(sample_rate);
  c.lookahead = std::max<uint32_t>(1, sat_cast<uint32_t>(round_half_away(0.002f * c.fs)));
  c.ramp_length = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{sample_rate} * 10 / 1000));
  c.echo_frames = sat_cast<std::size_t>(std::ceil(2.0f * c.fs)) + 1;
  c.echo.assign(2 * c.echo_frames, 0.0f);
  for (int side = 0; side < 2; ++side) {
    const int spread = side == 0 ? 0 : kStereoSpread;
    for (int i = 0; i < 8; ++i)
      c.combs[side][i].buffer.assign(line_length(kCombLengths[i] + spread, c.fs), 0.0f);
    for (int i = 0; i < 4; ++i)
      c.allpasses[side][i].buffer.assign(line_length(kAllpassLengths[i] + spread, c.fs), 0.0f);
  }
  c.look.assign(2 * std::size_t{c.lookahead}, 0.0f);
  c.gain_history.reset(std::size_t{c.lookahead} + 1, 1.0f);
  c.smooth_ring.assign(c.lookahead, 1.0f);
  c.smooth_sum = static_cast<double>(c.lookahead);
  master_chain_update_coefficients(c, Mastering{});
  return c;
}

MasterChain master_chain_build(uint32_t sample_rate, const Mastering& settings) {
  MasterChain c = master_chain_new(sample_rate);
  master_chain_update(c, settings);
  ramp_settle(c.on_ramp, c.settings.on ? 1.0f : 0.0f);
  return c;
}

void master_chain_update_coefficients(MasterChain& c, const Mastering& s) noexcept {
  const double fs = c.fs;
  for (int b = 0; b < 5; ++b)
    biquad_design(c.eq[b], s.eq[b].freq, s.eq[b].gainDb, s.eq[b].q, s.eq[b].kind, fs);
  c.attack_coef = std::exp(-1.0f / std::max(c.fs * s.compressor.attackMs * 0.001f, 1.0f));
  c.release_coef = std::exp(-1.0f / std::max(c.fs * s.compressor.releaseMs * 0.001f, 1.0f));
  c.makeup = db_to_gain(s.compressor.makeupDb);
  c.drive = db_to_gain(s.saturation.driveDb);
  c.output_gain = db_to_gain(s.gainDb);
  c.ceiling = db_to_gain(s.limiter.ceilingDb);
  c.limiter_release_coef = std::exp(-1.0f / std::max(s.limiter.releaseMs * 0.001f * c.fs, 1.0f));
  ramp_set_target(c.on_ramp, s.on ? 1.0f : 0.0f, c.ramp_length);
  c.settings = s;
}

void master_chain_update(MasterChain& c, const Mastering& settings) noexcept {
  Mastering n = mastering_sanitize(settings);
  if (!n.on) {
    n = c.settings;
    n.on = false;
  }
  if (n == c.settings) return;
  if (n.on && !c.settings.on && c.on_ramp.current <= 0.0f) clear_effect_state(c);
  master_chain_update_coefficients(c, n);
}

void master_chain_process(MasterChain& c, std::span<float> samples) noexcept {
  const std::size_t frames = samples.size() / 2;
  const std::size_t L = c.lookahead;
  const bool limiting = c.settings.limiter.on && c.settings.on;
  const float ceiling = limiting ? c.ceiling : std::numeric_limits<float>::infinity();
  float* x = samples.data();
  for (std::size_t f = 0; f < frames; ++f, x += 2) {
    float xl = std::isfinite(x[0]) ? x[0] : 0.0f;
    float xr = std::isfinite(x[1]) ? x[1] : 0.0f;

    const float v = ramp_next(c.on_ramp);
    float reduction = 0.0f;
    if (v > 0.0f) {
      float l = xl, r = xr;
      reduction = process_effects(c, l, r);
      xl = xl + (l * c.output_gain - xl) * v;
      xr = xr + (r * c.output_gain - xr) * v;
      if (!finite2(xl, xr)) xl = xr = 0.0f;  // a huge input times the gains overflowed
      reduction *= v;
    }

    const std::size_t i = c.look_index;
    float* slot = &c.look[2 * i];
    float out_l = slot[0], out_r = slot[1];
    slot[0] = xl;
    slot[1] = xr;
    c.look_index = i + 1 == L ? 0 : i + 1;

    if (ceiling == std::numeric_limits<float>::infinity() && c.limiter_gain >= 1.0f &&
        c.smooth_sum >= static_cast<double>(L) - 1e-6) {
      c.gain_history.push(1.0f);
    } else {
      const float p = max_nan(std::fabs(xl), std::fabs(xr));
      const float q = p > ceiling ? ceiling / p : 1.0f;
      c.gain_history.push(q);
      const float g = c.gain_history.min();
      c.limiter_gain = fmin_nan(g, 1.0f - c.limiter_release_coef * (1.0f - c.limiter_gain));
      c.smooth_sum = c.smooth_sum - c.smooth_ring[i] + c.limiter_gain;
      c.smooth_ring[i] = c.limiter_gain;
      if (!std::isfinite(c.smooth_sum) || !std::isfinite(c.limiter_gain)) reset_limiter(c);
      const float h = std::min(static_cast<float>(c.smooth_sum / static_cast<double>(L)), 1.0f);
      out_l *= h;
      out_r *= h;
      if (h != 1.0f) reduction = -20.0f * std::log10(max_nan(h, 1e-9f)) + reduction;  // log10(1) adds -0
    }
    if (limiting) {
      out_l = std::clamp(out_l, -ceiling, ceiling);
      out_r = std::clamp(out_r, -ceiling, ceiling);
    }
    x[0] = out_l;
    x[1] = out_r;
    c.reduction_meter_db = max_nan(c.reduction_meter_db, reduction);
  }
}

}  // namespace zv::dsp
