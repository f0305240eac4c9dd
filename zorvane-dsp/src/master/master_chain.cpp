#include "zorvane-dsp/src/master/master_chain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "zorvane-dsp/src/lib/float_math.h"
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

// std::fmin without the library call, with the same result (the first operand when it is smaller).
inline float min_nan(float a, float b) noexcept {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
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

// a when `pick`, else b, without a branch (the choices below follow the signal from frame to frame).
inline float select(bool pick, float a, float b) noexcept {
  const uint32_t m = 0u - static_cast<uint32_t>(pick);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & m) | (std::bit_cast<uint32_t>(b) & ~m));
}

// The compressor's target gain change in dB for a level `over` dB above the threshold (6 dB soft knee).
inline float compressor_target(float over, float slope) noexcept {
  const float knee = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
  return select(over <= -3.0f, 0.0f, select(over < 3.0f, knee, slope * over));
}

// Frames per pass of the stage loops: each stage runs over a whole chunk with its state in locals, which
// keeps the state in registers and lets the independent work of neighbouring frames overlap. Every stage
// depends only on its own history, so running them stage by stage gives exactly the per-frame results.
constexpr std::size_t kChunk = 256;

// One band's coefficients and both channels' state: each lane does exactly what biquad_run does.
struct StereoBiquad {
  f64x2 b0, b1, b2, a1, a2, s1, s2;

  StereoBiquad() = default;
  explicit StereoBiquad(const Biquad& q) noexcept
      : b0{q.b0, q.b0},
        b1{q.b1, q.b1},
        b2{q.b2, q.b2},
        a1{q.a1, q.a1},
        a2{q.a2, q.a2},
        s1{q.s1[0], q.s1[1]},
        s2{q.s2[0], q.s2[1]} {}
  void save(Biquad& q) const noexcept {
    q.s1[0] = s1[0];
    q.s1[1] = s1[1];
    q.s2[0] = s2[0];
    q.s2[1] = s2[1];
  }
  f32x2 run(f32x2 in) noexcept {
    const f64x2 x = __builtin_convertvector(in, f64x2);
    const f64x2 y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return __builtin_convertvector(y, f32x2);
  }
};

// The equaliser over n frames with the N bands that are on; `bands` holds their indices.
template <int N>
void run_eq(MasterChain& c, const int* bands, float* w, std::size_t n) noexcept {
  StereoBiquad q[N];
  for (int k = 0; k < N; ++k) q[k] = StereoBiquad(c.eq[bands[k]]);
  bool overflowed = false;
  for (std::size_t j = 0; j < n; ++j) {
    f32x2 x = {w[2 * j], w[2 * j + 1]};
    for (int k = 0; k < N; ++k) x = q[k].run(x);
    // A state that overflowed shows in the output by the next frame at the latest.
    if (!finite2(x[0], x[1])) {
      for (int k = 0; k < N; ++k) q[k].s1 = q[k].s2 = f64x2{0.0, 0.0};
      overflowed = true;
      x = f32x2{0.0f, 0.0f};
    }
    w[2 * j] = x[0];
    w[2 * j + 1] = x[1];
  }
  if (overflowed)
    for (Biquad& bq : c.eq) biquad_reset(bq);
  for (int k = 0; k < N; ++k) q[k].save(c.eq[bands[k]]);
}

void eq_stage(MasterChain& c, float* w, std::size_t n) noexcept {
  int bands[5];
  int count = 0;
  for (int b = 0; b < 5; ++b)
    if (c.settings.eq[b].on) bands[count++] = b;
  // With no band on the frames are already finite (the input is sanitized): nothing to do.
  switch (count) {
    case 1:
      run_eq<1>(c, bands, w, n);
      break;
    case 2:
      run_eq<2>(c, bands, w, n);
      break;
    case 3:
      run_eq<3>(c, bands, w, n);
      break;
    case 4:
      run_eq<4>(c, bands, w, n);
      break;
    case 5:
      run_eq<5>(c, bands, w, n);
      break;
    default:
      break;
  }
}

// Writes each frame's reduction in dB (0 when the compressor is off).
void compressor_stage(MasterChain& c, float* w, std::size_t n, float* reduction) noexcept {
  const Compressor& s = c.settings.compressor;
  if (!s.on) {
    std::fill(reduction, reduction + n, 0.0f);
    return;
  }
  const float threshold = s.thresholdDb, slope = 1.0f / s.ratio - 1.0f;
  const float attack = c.attack_coef, release = c.release_coef, makeup = c.makeup;
  // Three passes, so that the level and gain of neighbouring frames (independent of each other) overlap
  // instead of waiting on the envelope's recursion; `reduction` holds the target, then the envelope.
  const auto level = [&](std::size_t j) {
    return max_nan(max_nan(std::fabs(w[2 * j]), std::fabs(w[2 * j + 1])), 1e-9f);
  };
  std::size_t j = 0;
  for (; j + 1 < n; j += 2) {
    const f32x2 over = 20.0f * log10_f32x2(f32x2{level(j), level(j + 1)}) - threshold;
    reduction[j] = compressor_target(over[0], slope);
    reduction[j + 1] = compressor_target(over[1], slope);
  }
  if (j < n) reduction[j] = compressor_target(20.0f * log10_f32(level(j)) - threshold, slope);
  float e = c.envelope_db;
  for (std::size_t f = 0; f < n; ++f) {
    const float k = reduction[f];
    const float coef = select(k < e, attack, release);
    e = (e - k) * coef + k;
    if (!std::isfinite(e)) e = 0.0f;
    reduction[f] = e;
  }
  c.envelope_db = e;
  const auto apply = [&](std::size_t j, float g) {
    w[2 * j] *= g;
    w[2 * j + 1] *= g;
    reduction[j] = -reduction[j];
  };
  for (j = 0; j + 1 < n; j += 2) {
    const f32x2 g = db_to_gain_f32x2(f32x2{reduction[j], reduction[j + 1]}) * makeup;
    apply(j, g[0]);
    apply(j + 1, g[1]);
  }
  if (j < n) apply(j, db_to_gain_f32(reduction[j]) * makeup);
}

void saturation_stage(const MasterChain& c, float* w, std::size_t n) noexcept {
  const Saturation& s = c.settings.saturation;
  if (!s.on || !(s.mix > 0.0f)) return;
  const float mix = s.mix, d = c.drive;
  for (std::size_t j = 0; j < n; ++j) {
    const f32x2 x = {w[2 * j], w[2 * j + 1]};
    const f32x2 y = x + mix * (tanh_f32x2(d * x) / d - x);
    w[2 * j] = y[0];
    w[2 * j + 1] = y[1];
  }
}

void width_stage(const MasterChain& c, float* w, std::size_t n) noexcept {
  const float width = c.settings.width;
  if (width == 1.0f) return;
  for (std::size_t j = 0; j < n; ++j) {
    const float l = w[2 * j], r = w[2 * j + 1];
    const float m = (l + r) / 2.0f;
    const float sd = (l - r) / 2.0f * width;
    w[2 * j] = m + sd;
    w[2 * j + 1] = m - sd;
  }
}

void delay_stage(MasterChain& c, float* w, std::size_t n) noexcept {
  const Delay& s = c.settings.delay;
  if (!s.on) return;
  const std::size_t K = c.echo_frames;
  std::size_t d = sat_cast<std::size_t>(round_half_away(s.timeMs * 0.001f * c.fs));
  if (d == 0) d = 1;
  d = std::min(d, K - 1);
  const float feedback = s.feedback, mix = s.mix;
  float* echo = c.echo.data();
  std::size_t at = c.echo_write;
  for (std::size_t j = 0; j < n; ++j) {
    const float l = w[2 * j], r = w[2 * j + 1];
    const std::size_t rd = at >= d ? at - d : at + K - d;
    const float dl = echo[2 * rd], dr = echo[2 * rd + 1];
    const float wl = l + dl * feedback, wr = r + dr * feedback;
    if (finite2(wl, wr)) {
      echo[2 * at] = wl;
      echo[2 * at + 1] = wr;
      w[2 * j] = l + mix * dl;
      w[2 * j + 1] = r + mix * dr;
    } else {
      std::fill(c.echo.begin(), c.echo.end(), 0.0f);
      w[2 * j] = w[2 * j + 1] = 0.0f;
    }
    at = at + 1 == K ? 0 : at + 1;
  }
  c.echo_write = at;
}

// One side's combs and all-passes with their positions and filter stores in locals. The frames go in
// runs that no line wraps within, so each line is read at its run start plus the frame's offset.
struct ReverbSide {
  static constexpr int kCombs = 8, kAllpasses = 4;
  float* comb[kCombs];
  std::size_t comb_len[kCombs], comb_pos[kCombs];
  float store[kCombs];
  float* ap[kAllpasses];
  std::size_t ap_len[kAllpasses], ap_pos[kAllpasses];
  float* comb_at[kCombs];  // this run's start in each line
  float* ap_at[kAllpasses];

  ReverbSide(std::array<DelayLine, kCombs>& combs, std::array<DelayLine, kAllpasses>& aps) noexcept {
    for (int i = 0; i < kCombs; ++i) {
      comb[i] = combs[i].buffer.data();
      comb_len[i] = combs[i].buffer.size();
      comb_pos[i] = combs[i].pos;
      store[i] = combs[i].store;
    }
    for (int i = 0; i < kAllpasses; ++i) {
      ap[i] = aps[i].buffer.data();
      ap_len[i] = aps[i].buffer.size();
      ap_pos[i] = aps[i].pos;
    }
  }
  void save(std::array<DelayLine, kCombs>& combs, std::array<DelayLine, kAllpasses>& aps) const noexcept {
    for (int i = 0; i < kCombs; ++i) {
      combs[i].pos = comb_pos[i];
      combs[i].store = store[i];
    }
    for (int i = 0; i < kAllpasses; ++i) aps[i].pos = ap_pos[i];
  }
  // The longest run from here, at most `limit` frames, in which no line wraps.
  std::size_t run_length(std::size_t limit) const noexcept {
    for (int i = 0; i < kCombs; ++i) limit = std::min(limit, comb_len[i] - comb_pos[i]);
    for (int i = 0; i < kAllpasses; ++i) limit = std::min(limit, ap_len[i] - ap_pos[i]);
    return limit;
  }
  void start_run() noexcept {
    for (int i = 0; i < kCombs; ++i) comb_at[i] = comb[i] + comb_pos[i];
    for (int i = 0; i < kAllpasses; ++i) ap_at[i] = ap[i] + ap_pos[i];
  }
  void end_run(std::size_t m) noexcept {
    for (int i = 0; i < kCombs; ++i) comb_pos[i] = comb_pos[i] + m == comb_len[i] ? 0 : comb_pos[i] + m;
    for (int i = 0; i < kAllpasses; ++i) ap_pos[i] = ap_pos[i] + m == ap_len[i] ? 0 : ap_pos[i] + m;
  }
  // Frame t of the run.
  float run(std::size_t t, float input, float feedback, float damp) noexcept {
    float sum = 0.0f;
    for (int i = 0; i < kCombs; ++i) {
      float& cell = comb_at[i][t];
      const float out = cell;
      store[i] = out * (1.0f - damp) + store[i] * damp;
      cell = input + store[i] * feedback;
      sum += out;
    }
    float y = sum;
    for (int i = 0; i < kAllpasses; ++i) {
      float& cell = ap_at[i][t];
      const float b = cell;
      cell = y + b * 0.5f;
      y = b - y;
    }
    return y;
  }
};

void reverb_stage(MasterChain& c, float* w, std::size_t n) noexcept {
  const Reverb& s = c.settings.reverb;
  if (!s.on) return;
  const float feedback = s.size * 0.28f + 0.7f;
  const float damp = s.damping * 0.4f;
  const float wet = s.mix * 3.0f;
  ReverbSide left(c.combs[0], c.allpasses[0]), right(c.combs[1], c.allpasses[1]);
  for (std::size_t j = 0; j < n;) {
    const std::size_t m = right.run_length(left.run_length(n - j));
    left.start_run();
    right.start_run();
    for (std::size_t t = 0; t < m; ++t, ++j) {
      const float l = w[2 * j], r = w[2 * j + 1];
      const float input = (l + r) * 0.015f;
      const float yl = left.run(t, input, feedback, damp);
      const float yr = right.run(t, input, feedback, damp);
      if (finite2(yl, yr)) {
        w[2 * j] = l + wet * yl;
        w[2 * j + 1] = r + wet * yr;
      } else {
        clear_reverb(c);
        for (float& st : left.store) st = 0.0f;
        for (float& st : right.store) st = 0.0f;
        w[2 * j] = w[2 * j + 1] = 0.0f;
      }
    }
    left.end_run(m);
    right.end_run(m);
  }
  left.save(c.combs[0], c.allpasses[0]);
  right.save(c.combs[1], c.allpasses[1]);
}

// The processed path of n frames in place; a stage whose output stops being finite (only a huge finite
// input can do that once settings are sanitized) has its state reset and the frame is silenced, so one
// bad frame never poisons the recursions for good.
void process_effects(MasterChain& c, float* w, std::size_t n, float* comp_reduction) noexcept {
  eq_stage(c, w, n);
  compressor_stage(c, w, n, comp_reduction);
  saturation_stage(c, w, n);
  width_stage(c, w, n);
  delay_stage(c, w, n);
  reverb_stage(c, w, n);
}

typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));

// Sets the non-finite of n samples to 0, four at a time (a magnitude below infinity is finite; NaN is not).
void zero_non_finite(float* x, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    f32x4 v;
    std::memcpy(&v, x + i, sizeof v);
    v = (f32x4)((u32x4)v & 0x7FFFFFFFu) < std::numeric_limits<float>::infinity() ? v : 0.0f;
    std::memcpy(x + i, &v, sizeof v);
  }
  for (; i < n; ++i)
    if (!std::isfinite(x[i])) x[i] = 0.0f;
}

// The n frames of x pass through the look-ahead buffer of L frames from position i: a swap with it, in
// ring order.
void delay_through_lookahead(float* look, std::size_t L, float* x, std::size_t n, std::size_t& i) noexcept {
  for (std::size_t f = 0; f < n;) {
    const std::size_t len = std::min(n - f, L - i);
    std::swap_ranges(x + 2 * f, x + 2 * (f + len), look + 2 * i);
    f += len;
    i = i + len == L ? 0 : i + len;
  }
}

// The limiter holding still: every gain it remembers is 1, its gain is a fixed point of the release (the
// recovery can stop short of 1 in single precision), every smoothing-ring entry equals it and putting it
// in place of one leaves the sum unchanged. Then each frame within the ceiling leaves the whole state as
// it is and takes the same smoothed gain, answered in `h`.
bool limiter_holding(const MasterChain& c, float gain, double sum, float& h) noexcept {
  if (c.gain_history.min() != 1.0f || !std::isfinite(gain) || !std::isfinite(sum)) return false;
  if (min_nan(1.0f, 1.0f - c.limiter_release_coef * (1.0f - gain)) != gain || sum - gain + gain != sum)
    return false;
  for (const float g : c.smooth_ring)
    if (g != gain) return false;
  h = std::min(static_cast<float>(sum / static_cast<double>(c.lookahead)), 1.0f);
  return true;
}

// The look-ahead limiter frame by frame over the n frames of x, from look-ahead position i, gain and sum;
// writes each frame's smoothed gain.
void limit_frames(MasterChain& c, float* x, std::size_t n, std::size_t& i, float& gain, double& sum,
                  float* smoothed, bool limiting, float ceiling) noexcept {
  const std::size_t L = c.lookahead;
  const float release = c.limiter_release_coef;
  float* look = c.look.data();
  float* ring = c.smooth_ring.data();
  for (std::size_t f = 0; f < n; ++f) {
    const float xl = x[2 * f], xr = x[2 * f + 1];
    float* slot = &look[2 * i];
    float out_l = slot[0], out_r = slot[1];
    slot[0] = xl;
    slot[1] = xr;
    const std::size_t at = i;
    i = i + 1 == L ? 0 : i + 1;

    float h = 1.0f;
    if (ceiling == std::numeric_limits<float>::infinity() && gain >= 1.0f &&
        sum >= static_cast<double>(L) - 1e-6) {
      c.gain_history.push(1.0f);
    } else {
      const float p = max_nan(std::fabs(xl), std::fabs(xr));
      const float q = p > ceiling ? ceiling / p : 1.0f;
      c.gain_history.push(q);
      const float g = c.gain_history.min();
      gain = min_nan(g, 1.0f - release * (1.0f - gain));
      sum = sum - ring[at] + gain;
      ring[at] = gain;
      if (!std::isfinite(sum) || !std::isfinite(gain)) {
        reset_limiter(c);
        sum = c.smooth_sum;
        gain = c.limiter_gain;
      }
      h = std::min(static_cast<float>(sum / static_cast<double>(L)), 1.0f);
      out_l *= h;
      out_r *= h;
    }
    smoothed[f] = h;
    if (limiting) {
      out_l = std::clamp(out_l, -ceiling, ceiling);
      out_r = std::clamp(out_r, -ceiling, ceiling);
    }
    x[2 * f] = out_l;
    x[2 * f + 1] = out_r;
  }
}

// Mixes the processed frames back in by the ramp, then runs the look-ahead limiter over the n frames of
// x and raises the meter. Once read, `ramp` (per frame) and `comp_reduction` (per processed frame) are
// reused for each frame's reduction before the limiter's and for the limiter's smoothed gain.
void output_and_limit(MasterChain& c, float* x, std::size_t n, std::size_t active, const float* wet,
                      float* ramp, float* comp_reduction) noexcept {
  const std::size_t L = c.lookahead;
  const bool limiting = c.settings.limiter.on && c.settings.on;
  const float ceiling = limiting ? c.ceiling : std::numeric_limits<float>::infinity();
  const float output_gain = c.output_gain;
  float* look = c.look.data();
  std::size_t i = c.look_index;
  float gain = c.limiter_gain;
  double sum = c.smooth_sum;
  float meter = c.reduction_meter_db;
  if (active == 0 && ceiling == std::numeric_limits<float>::infinity() && gain >= 1.0f &&
      sum >= static_cast<double>(L) - 1e-6) {
    // Nothing processed and nothing to limit: every frame takes the fast path, which leaves the limiter
    // as it is, so the chunk only passes through the look-ahead buffer.
    delay_through_lookahead(look, L, x, n, i);
    c.gain_history.push_repeated(1.0f, n);
    c.look_index = i;
    c.reduction_meter_db = max_nan(meter, 0.0f);
    return;
  }

  float* reduction = ramp;
  float* smoothed = comp_reduction;
  if (active == n) {
    // Every frame processed (the chain is open): frame f is processed frame f, two frames per vector.
    std::size_t f = 0;
    for (; f + 2 <= n; f += 2) {
      f32x4 xv, wv;
      std::memcpy(&xv, x + 2 * f, sizeof xv);
      std::memcpy(&wv, wet + 2 * f, sizeof wv);
      const f32x4 v = {ramp[f], ramp[f], ramp[f + 1], ramp[f + 1]};
      const f32x4 o = xv + (wv * output_gain - xv) * v;
      // A huge input times the gains overflowed: the whole frame is silenced.
      i32x4 finite = (f32x4)((u32x4)o & 0x7FFFFFFFu) < std::numeric_limits<float>::infinity();
      finite &= __builtin_shuffle(finite, i32x4{1, 0, 3, 2});
      const f32x4 kept = finite ? o : 0.0f;
      std::memcpy(x + 2 * f, &kept, sizeof kept);
    }
    for (; f < n; ++f) {
      const float v = ramp[f];
      const float xl = x[2 * f], xr = x[2 * f + 1];
      const float ol = xl + (wet[2 * f] * output_gain - xl) * v;
      const float orr = xr + (wet[2 * f + 1] * output_gain - xr) * v;
      const bool finite = finite2(ol, orr);
      x[2 * f] = finite ? ol : 0.0f;
      x[2 * f + 1] = finite ? orr : 0.0f;
    }
    for (f = 0; f < n; ++f) reduction[f] = comp_reduction[f] * ramp[f];
  } else {
    for (std::size_t f = 0, j = 0; f < n; ++f) {
      const float v = ramp[f];
      reduction[f] = 0.0f;
      if (v > 0.0f) {
        const float xl = x[2 * f], xr = x[2 * f + 1];
        float ol = xl + (wet[2 * j] * output_gain - xl) * v;
        float orr = xr + (wet[2 * j + 1] * output_gain - xr) * v;
        if (!finite2(ol, orr)) ol = orr = 0.0f;  // a huge input times the gains overflowed
        x[2 * f] = ol;
        x[2 * f + 1] = orr;
        reduction[f] = comp_reduction[j] * v;
        ++j;
      }
    }
  }

  float h = 1.0f;
  const bool holding = limiting && limiter_holding(c, gain, sum, h) &&
                       buffer_peak(std::span<const float>(x, 2 * n)) <= ceiling;
  if (holding) {
    // Every frame pushes a required gain of 1 and takes the smoothed gain h: the chunk passes through the
    // look-ahead buffer, h and the clamp.
    delay_through_lookahead(look, L, x, n, i);
    for (std::size_t k = 0; k < 2 * n; ++k) x[k] = std::clamp(x[k] * h, -ceiling, ceiling);
    c.gain_history.push_repeated(1.0f, n);
  } else {
    limit_frames(c, x, n, i, gain, sum, smoothed, limiting, ceiling);
  }
  c.look_index = i;
  c.limiter_gain = gain;
  c.smooth_sum = sum;

  // The meter, apart from the recursion above so that the logarithms of neighbouring frames overlap.
  const auto raise = [&](std::size_t f, float smooth, float log_h) {
    float r = reduction[f];
    if (smooth != 1.0f) r = -20.0f * log_h + r;  // log10(1) would add -0
    meter = max_nan(meter, r);
  };
  if (holding) {
    const float lg = h == 1.0f ? 0.0f : log10_f32(max_nan(h, 1e-9f));
    for (std::size_t f = 0; f < n; ++f) raise(f, h, lg);
    c.reduction_meter_db = meter;
    return;
  }
  std::size_t f = 0;
  for (; f + 1 < n; f += 2) {
    if (smoothed[f] == 1.0f && smoothed[f + 1] == 1.0f) {
      raise(f, 1.0f, 0.0f);
      raise(f + 1, 1.0f, 0.0f);
      continue;
    }
    const f32x2 lg = log10_f32x2(f32x2{max_nan(smoothed[f], 1e-9f), max_nan(smoothed[f + 1], 1e-9f)});
    raise(f, smoothed[f], lg[0]);
    raise(f + 1, smoothed[f + 1], lg[1]);
  }
  if (f < n) raise(f, smoothed[f], log10_f32(max_nan(smoothed[f], 1e-9f)));
  c.reduction_meter_db = meter;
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
  c.work.assign(2 * kChunk, 0.0f);
  c.work_ramp.assign(kChunk, 0.0f);
  c.work_reduction.assign(kChunk, 0.0f);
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
  float* wet = c.work.data();
  float* ramp = c.work_ramp.data();
  float* reduction = c.work_reduction.data();
  for (std::size_t start = 0; start < frames; start += kChunk) {
    const std::size_t n = std::min(kChunk, frames - start);
    float* x = samples.data() + 2 * start;
    // Non-finite input is zeroed; the frames with the ramp above 0 go through the effects.
    zero_non_finite(x, 2 * n);
    std::size_t active = 0;
    if (c.on_ramp.remaining == 0 && !(c.on_ramp.current > 0.0f)) {
      std::fill(ramp, ramp + n, c.on_ramp.current);  // closed: no frame is processed
    } else if (c.on_ramp.remaining == 0) {
      std::fill(ramp, ramp + n, c.on_ramp.current);  // open: every frame is
      std::copy(x, x + 2 * n, wet);
      active = n;
    } else {
      for (std::size_t f = 0; f < n; ++f) {
        ramp[f] = ramp_next(c.on_ramp);
        if (ramp[f] > 0.0f) {
          wet[2 * active] = x[2 * f];
          wet[2 * active + 1] = x[2 * f + 1];
          ++active;
        }
      }
    }
    if (active > 0) process_effects(c, wet, active, reduction);
    output_and_limit(c, x, n, active, wet, ramp, reduction);
  }
}

}  // namespace zv::dsp
