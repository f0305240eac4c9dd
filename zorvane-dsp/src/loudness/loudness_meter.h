// Loudness of interleaved stereo f32 audio after BS.1770 / EBU R128: momentary (400 ms), short-term (3 s),
// gated integrated loudness, the sample peak and a 4x oversampled true peak.
// A plain value owned by one thread; it allocates only when created and when the gating list grows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zv::dsp {

struct TruePeak {
  std::array<std::array<float, 12>, 4> coef{};  // [phase][tap]
  // History of the last 12 samples per channel; each value is stored twice (at pos and pos + 12) so
  // that the 12 samples from oldest to newest are always contiguous.
  std::array<std::array<float, 24>, 2> hist{};
  uint32_t pos = 0;  // write position 0..11
  float max = 0.0f;
};

struct LoudnessBiquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct LoudnessMeter {
  std::optional<std::vector<double>> gating;  // one mean square per 400 ms gating block (full meter)
  LoudnessBiquad stage1;                      // shelving stage
  LoudnessBiquad stage2;                      // high-pass stage (numerator 1, -2, 1)
  double s1[2][2] = {{0, 0}, {0, 0}};         // stage 1 state [channel][s1, s2]
  double s2[2][2] = {{0, 0}, {0, 0}};         // stage 2 state
  uint64_t block_len = 1;
  double block_sum = 0.0;
  uint64_t block_count = 0;
  std::array<double, 30> ring{};
  uint64_t ring_index = 0;
  uint64_t blocks = 0;
  std::optional<TruePeak> true_peak;
  float sample_peak = 0.0f;
};

// full: keep the gating list (integrated loudness) and measure the true peak.
LoudnessMeter loudness_meter_new(uint32_t sample_rate, bool full);

// Consumes floor(size/2) stereo frames; a block left incomplete at the end waits for more input.
void loudness_meter_push(LoudnessMeter& m, std::span<const float> samples);

// Back to the just-created state (the block ring keeps stale values that stay unreachable).
void loudness_meter_reset(LoudnessMeter& m);

// LUFS; absent until 4 (momentary) or 30 (short-term) blocks exist; digital silence gives -infinity.
std::optional<double> loudness_momentary(const LoudnessMeter& m);
std::optional<double> loudness_short_term(const LoudnessMeter& m);

// Gated integrated LUFS; absent without a gating list or when no block passes a gate.
std::optional<double> loudness_integrated(const LoudnessMeter& m);

// Linear amplitude: the larger of the sample peak and the true-peak maximum (full meter).
float loudness_max_true_peak(const LoudnessMeter& m);

TruePeak true_peak_filter_design();

}  // namespace zv::dsp
