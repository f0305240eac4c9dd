/*
 * Filters both channels through two biquads in series, sums the squares into blocks of about 100
 * ms and derives loudness from finished blocks. A ring of the last 30 block means serves the 400
 * ms and 3 s windows, while a full meter also lists one 400 ms mean per block, which integrated
 * loudness gates on request. Peaks come from the unfiltered samples. The reading functions change
 * nothing, so they can be called between pushes.
 */
#include "zorvane-dsp/src/loudness/loudness_meter.h"

#include <cmath>
#include <numbers>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {
namespace {

constexpr double kPi = std::numbers::pi;

// Bilinear transform with tan() prewarping, so the corner frequencies follow fs. Stage 1 has gain
// 1 at DC and Vh (about +4 dB) at Nyquist; stage 2 has gain 0 at DC.
void design_k_weighting(LoudnessMeter& m, double fs) {
  {
    const double K = std::tan(kPi * 1681.974450955533 / fs);
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double a0 = 1.0 + K / Q + K * K;
    m.stage1.b0 = (Vh + Vb * K / Q + K * K) / a0;
    m.stage1.b1 = 2.0 * (K * K - Vh) / a0;
    m.stage1.b2 = (Vh - Vb * K / Q + K * K) / a0;
    m.stage1.a1 = 2.0 * (K * K - 1.0) / a0;
    m.stage1.a2 = (1.0 - K / Q + K * K) / a0;
  }
  {
    const double K = std::tan(kPi * 38.13547087602444 / fs);
    const double Q = 0.5003270373238773;
    m.stage2.b0 = 1.0;
    m.stage2.b1 = -2.0;
    m.stage2.b2 = 1.0;
    m.stage2.a1 = 2.0 * (K * K - 1.0) / (1.0 + K / Q + K * K);
    m.stage2.a2 = (1.0 - K / Q + K * K) / (1.0 + K / Q + K * K);
  }
}

// Transposed direct form II. s[0] has to be updated first, as it needs the previous s[1].
inline double run(const LoudnessBiquad& c, double* s, double x) {
  const double y = c.b0 * x + s[0];
  s[0] = c.b1 * x - c.a1 * y + s[1];
  s[1] = c.b2 * x - c.a2 * y;
  return y;
}

inline double lufs(double z) {
  return -0.691 + 10.0 * std::log10(z);
}

// Mean of the newest four ring values, oldest first.
double last_four_mean(const LoudnessMeter& m) {
  // Adding 30 before subtracting keeps the unsigned index from wrapping: with ring_index 1 the
  // slots are 27, 28, 29 and 0. Callers check blocks >= 4 first.
  double sum = 0.0;
  for (uint64_t k = 4; k >= 1; --k) sum += m.ring[(m.ring_index + 30 - k) % 30];
  return sum / 4.0;
}

inline float phase_output(const std::array<float, 12>& c, const float* h) {
  float y = 0.0f;
  for (int k = 0; k < 12; ++k) y += c[k] * h[k];
  return y;
}

void true_peak_push(TruePeak& tp, float l, float r) {
  const uint32_t p = tp.pos;
  tp.hist[0][p] = tp.hist[0][p + 12] = l;
  tp.hist[1][p] = tp.hist[1][p + 12] = r;
  tp.pos = (p + 1) % 12;
  // After the write the oldest sample sits at the new position.
  for (int ch = 0; ch < 2; ++ch) {
    // After a write at p = 3 (slots 3 and 15), pos is 4 and h spans slots 4 to 15.
    const float* h = tp.hist[ch].data() + tp.pos;
    for (int ph = 0; ph < 4; ++ph) tp.max = fmax_nan(tp.max, std::fabs(phase_output(tp.coef[ph], h)));
  }
}

}  // namespace

TruePeak true_peak_filter_design() {
  TruePeak tp;
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 12; ++k) {
      // In phase 0 t is 5 - k, so the sample at tap 5 passes through unchanged, six frames behind
      // the newest. t stays within -6 to 5.75, inside the window's zeros at -7 and 7.
      const double t = static_cast<double>(p) / 4.0 + 5.0 - static_cast<double>(k);
      const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
      tp.coef[p][k] = static_cast<float>((0.5 + 0.5 * std::cos(kPi * t / 7.0)) * sinc);
    }
  }
  return tp;
}

LoudnessMeter loudness_meter_new(uint32_t sample_rate, bool full) {
  LoudnessMeter m;
  const double fs = sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate);
  design_k_weighting(m, fs);
  m.block_len = sat_cast<uint64_t>(round_half_away(fs / 10.0));
  if (m.block_len == 0) m.block_len = 1;  // only at rates below 5 Hz; a block must hold a frame
  if (full) {
    m.gating.emplace();
    m.true_peak = true_peak_filter_design();
  }
  return m;
}

void loudness_meter_push(LoudnessMeter& m, std::span<const float> samples) {
  const std::size_t frames = samples.size() / 2;
  const float* s = samples.data();
  TruePeak* tp = m.true_peak ? &*m.true_peak : nullptr;
  for (std::size_t f = 0; f < frames; ++f, s += 2) {
    // One non-finite sample would poison the filter states until a reset: it counts as silence.
    const float l = std::isfinite(s[0]) ? s[0] : 0.0f, r = std::isfinite(s[1]) ? s[1] : 0.0f;
    const double yl = run(m.stage2, m.s2[0], run(m.stage1, m.s1[0], l));
    const double yr = run(m.stage2, m.s2[1], run(m.stage1, m.s1[1], r));
    m.sample_peak = fmax_nan(m.sample_peak, fmax_nan(std::fabs(l), std::fabs(r)));
    if (tp) true_peak_push(*tp, l, r);
    m.block_sum += yl * yl + yr * yr;
    if (++m.block_count >= m.block_len) {
      m.ring[m.ring_index] = m.block_sum / static_cast<double>(m.block_count);
      m.ring_index = (m.ring_index + 1) % 30;
      ++m.blocks;
      m.block_sum = 0.0;
      m.block_count = 0;
      // Windows advance by one block and so overlap by 75%: 10 s of input gives 100 blocks and 97
      // entries.
      if (m.blocks >= 4 && m.gating) m.gating->push_back(last_four_mean(m));
    }
  }
}

void loudness_meter_reset(LoudnessMeter& m) {
  for (auto* st : {m.s1, m.s2})
    for (int c = 0; c < 2; ++c) st[c][0] = st[c][1] = 0.0;
  m.block_sum = 0.0;
  m.block_count = 0;
  // Zeroing blocks is what hides the old ring values; ring_index can stay where it is, since
  // readers count back from it or use all 30 slots.
  m.blocks = 0;
  m.sample_peak = 0.0f;
  // clear() leaves the optional engaged, which is what makes later pushes fill the list again.
  if (m.gating) m.gating->clear();
  if (m.true_peak) m.true_peak = true_peak_filter_design();
}

std::optional<double> loudness_momentary(const LoudnessMeter& m) {
  if (m.blocks < 4) return std::nullopt;
  return lufs(last_four_mean(m));
}

std::optional<double> loudness_short_term(const LoudnessMeter& m) {
  if (m.blocks < 30) return std::nullopt;
  double sum = 0.0;
  for (double v : m.ring) sum += v;
  return lufs(sum / 30.0);
}

std::optional<double> loudness_integrated(const LoudnessMeter& m) {
  if (!m.gating || m.gating->empty()) return std::nullopt;
  double sum = 0.0;
  std::size_t n = 0;
  for (double z : *m.gating) {
    if (lufs(z) > -70.0) {
      sum += z;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  // The averages are over mean squares, not LUFS. A first-pass mean of -64 LUFS would put the
  // relative gate at -74, so the clamp to -70 keeps the absolute gate in force.
  const double gamma = fmax_nan(lufs(sum / static_cast<double>(n)) - 10.0, -70.0);
  sum = 0.0;
  n = 0;
  for (double z : *m.gating) {
    if (lufs(z) > gamma) {
      sum += z;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return lufs(sum / static_cast<double>(n));
}

float loudness_max_true_peak(const LoudnessMeter& m) {
  if (!m.true_peak) return m.sample_peak;
  return fmax_nan(m.sample_peak, m.true_peak->max);
}

}  // namespace zv::dsp
