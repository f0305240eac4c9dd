#include "zorvane-dsp/src/analysis/feature_analyzer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include "zorvane-dsp/src/lib/avx2_transpose.h"
#include "zorvane-dsp/src/lib/cpu_features.h"
#endif

#include "zorvane-dsp/src/analysis/onset_log.h"
#include "zorvane-dsp/src/analysis/tempo.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

namespace {

std::vector<float> hann(size_t n) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
  return w;
}

double midi_of(double f) {
  return 12.0 * std::log2(f / 440.0) + 69.0;
}

// (round(3·midi) + 1) mod 36, Euclidean; a rounded NaN counts as 0.
int8_t fine_bin(double midi) {
  const int64_t r = sat_cast<int64_t>(std::round(3.0 * midi)) + 1;
  return static_cast<int8_t>(((r % 36) + 36) % 36);
}

void onset_frame(FeatureAnalyzer& a) {
  analysis_frame_fft(a, a.next_onset - a.buffer_offset, kOnsetFrame);
  a.onsets.push_back(onset_log_flux(a.re.data(), a.prev_log.data(), kOnsetFrame / 2 + 1));
  a.next_onset += kOnsetHop;
}

// The bass peaks' bins, from..to exclusive; each reads its two neighbours.
struct BassBins {
  size_t from, to;
};
BassBins bass_bins(double analysis_rate) {
  const double w = analysis_rate / static_cast<double>(kChromaFrame);
  return {std::max<size_t>(1, sat_cast<size_t>(std::floor(60.0 / w))),
          std::min<size_t>(sat_cast<size_t>(std::floor(300.0 / w)) + 1, kChromaFrame / 2)};
}

void chroma_frame(FeatureAnalyzer& a) {
  // Only the bins the maps and the bass peaks read: the others would be transformed for nothing.
  const float* x = a.buffer.data() + (a.next_chroma - a.buffer_offset);
  if (!a.tables->chroma_fft.magnitudes(x, a.re.data(), a.im.data(), a.chroma_first, a.chroma_last))
    analysis_frame_fft(a, a.next_chroma - a.buffer_offset, kChromaFrame);
  const float* M = a.re.data();

  std::array<double, 12> c12{};
  for (size_t i = a.chroma_first; i <= a.chroma_last; ++i)
    if (a.pc_map[i] != kNoPitchClass) c12[static_cast<size_t>(a.pc_map[i])] += static_cast<double>(M[i]);

  if (a.keep_frames) {
    std::array<float, 12> c12f;
    for (size_t k = 0; k < 12; ++k) c12f[k] = static_cast<float>(c12[k]);
    a.chroma12.push_back(c12f);

    std::array<float, 36> c36{};
    for (size_t i = a.chroma_first; i <= a.chroma_last; ++i)
      if (a.fine_map[i] != kNoPitchClass) c36[static_cast<size_t>(a.fine_map[i])] += M[i];
    a.chroma36.push_back(c36);

    // Bass: spectral peaks from 60 to 300 Hz, placed by parabolic interpolation, weighted by their height.
    std::array<float, 36> b36{};
    const double w = a.analysis_rate / static_cast<double>(kChromaFrame);
    const BassBins bass = bass_bins(a.analysis_rate);
    for (size_t i = bass.from; i < bass.to; ++i) {
      if (!(M[i - 1] < M[i] && M[i] >= M[i + 1])) continue;
      const float den = fmin_nan(M[i - 1] - 2.0f * M[i] + M[i + 1], -1e-9f);
      const float delta = std::clamp(0.5f * (M[i - 1] - M[i + 1]) / den, -0.5f, 0.5f);
      const double f = (static_cast<double>(i) + static_cast<double>(delta)) * w;
      b36[static_cast<size_t>(fine_bin(midi_of(f)))] += M[i];
    }
    a.bass36.push_back(b36);
  }

  double total = 0.0;
  for (double v : c12) total += v;
  if (total > 1e-6)
    for (size_t k = 0; k < 12; ++k) a.key_sums[k] += c12[k] / total;
  a.next_chroma += kChromaHop;
}

// Drops the samples before the earlier of the two next frame starts.
void trim(FeatureAnalyzer& a) {
  const size_t keep_from = std::min(a.next_onset, a.next_chroma);
  if (keep_from <= a.buffer_offset) return;
  const size_t drop = std::min(keep_from - a.buffer_offset, a.buffer.size());
  a.buffer.erase(a.buffer.begin(), a.buffer.begin() + static_cast<std::ptrdiff_t>(drop));
  a.buffer_offset += drop;
}

constexpr size_t kTrimAt = 16 * kChromaFrame;

}  // namespace

const AnalysisTables& analysis_tables() {
  static const AnalysisTables tables = [] {
    AnalysisTables t;
    t.short_window = hann(kOnsetFrame);
    t.long_window = hann(kChromaFrame);
    t.onset_fft = FrameTransform(t.short_window);
    t.chroma_fft = FrameTransform(t.long_window);
    return t;
  }();
  return tables;
}

FeatureAnalyzer feature_analyzer_new(uint32_t sample_rate, size_t channels) {
  FeatureAnalyzer a;
  a.sample_rate = sample_rate;
  a.channels = channels == 0 ? 1 : channels;
  a.decimation =
      std::max<size_t>(sat_cast<size_t>(std::round(static_cast<double>(sample_rate) / 11025.0)), 1);
  a.analysis_rate = static_cast<double>(sample_rate) / static_cast<double>(a.decimation);
  a.tables = &analysis_tables();
  constexpr size_t bins = kChromaFrame / 2 + 1;
  a.pc_map.assign(bins, kNoPitchClass);
  a.fine_map.assign(bins, kNoPitchClass);
  for (size_t i = 0; i < bins; ++i) {
    const double f = static_cast<double>(i) * a.analysis_rate / static_cast<double>(kChromaFrame);
    if (!(f >= 65.0 && f <= 2100.0)) continue;
    const double midi = midi_of(f);
    const int64_t pc = sat_cast<int64_t>(std::round(midi));
    a.pc_map[i] = static_cast<int8_t>(((pc % 12) + 12) % 12);
    a.fine_map[i] = fine_bin(midi);
  }
  size_t first = bins, last = 0;
  for (size_t i = 0; i < bins; ++i) {
    if (a.pc_map[i] == kNoPitchClass && a.fine_map[i] == kNoPitchClass) continue;
    first = std::min(first, i);
    last = i;
  }
  if (const BassBins bass = bass_bins(a.analysis_rate); bass.from < bass.to) {
    first = std::min(first, bass.from - 1);
    last = std::max(last, bass.to);
  }
  a.chroma_first = std::min(first, last);
  a.chroma_last = last;
  a.re.assign(kChromaFrame, 0.0f);
  a.im.assign(kChromaFrame, 0.0f);
  a.buffer.reserve(kTrimAt + 1);
  return a;
}

FeatureAnalyzer feature_analyzer_keep_frames(FeatureAnalyzer a) {
  a.keep_frames = true;
  a.chroma36.clear();
  a.bass36.clear();
  a.chroma12.clear();
  return a;
}

void analysis_frame_fft(FeatureAnalyzer& a, size_t start, size_t length) {
  const AnalysisTables& t = *a.tables;
  const float* win = length == kOnsetFrame ? t.short_window.data() : t.long_window.data();
  const float* x = a.buffer.data() + start;
  const FrameTransform& fast = length == kOnsetFrame ? t.onset_fft : t.chroma_fft;
  if (fast.magnitudes(x, a.re.data(), a.im.data())) return;
  for (size_t i = 0; i < length; ++i) a.re[i] = x[i] * win[i];
  std::fill(a.im.begin(), a.im.begin() + static_cast<std::ptrdiff_t>(length), 0.0f);
  fft_in_place(std::span(a.re).first(length), std::span(a.im).first(length), t.table);
  for (size_t i = 0; i <= length / 2; ++i) a.re[i] = std::hypot(a.re[i], a.im[i]);
}

namespace {

// Appends `blocks` analysis samples, each the mean of e frames of c samples summed in frame order (a
// frame's own samples first, from 0). C is c when known at compile time, else 0.
template <size_t C>
void append_blocks(std::vector<float>& out, const float* s, size_t blocks, size_t e, size_t c, float factor) {
  if constexpr (C != 0) c = C;
  const size_t at = out.size();
  out.resize(at + blocks);
  float* dst = out.data() + at;
  for (size_t b = 0; b < blocks; ++b) {
    float acc = 0.0f;
    for (size_t i = 0; i < e; ++i, s += c) {
      float sum = 0.0f;
      for (size_t k = 0; k < c; ++k) sum += s[k];
      acc += sum;
    }
    dst[b] = acc * factor;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Stereo blocks of e frames, e a multiple of 4, eight blocks at a time: block b's 2e samples are loaded
// eight at a time into row b and transposed, so that lane b of row j holds its sample j. Then the same
// sums in the same order as append_blocks: each frame's (0 + left) + right, added to 0 frame after frame.
__attribute__((target("avx2"))) size_t append_stereo_blocks_avx2(float* dst, const float* s, size_t blocks,
                                                                 size_t e, float factor) noexcept {
  const __m256 zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(factor);
  const size_t stride = 2 * e;
  size_t b = 0;
  for (; b + 8 <= blocks; b += 8, s += 8 * stride) {
    __m256 acc = zero;
    for (size_t q = 0; q < stride; q += 8) {
      __m256 v[8];
      for (size_t k = 0; k < 8; ++k) v[k] = _mm256_loadu_ps(s + k * stride + q);
      transpose8_avx2(v);
      for (size_t i = 0; i < 8; i += 2)
        acc = _mm256_add_ps(acc, _mm256_add_ps(_mm256_add_ps(zero, v[i]), v[i + 1]));
    }
    _mm256_storeu_ps(dst + b, _mm256_mul_ps(acc, scale));
  }
  return b;
}

#endif

// Stereo blocks: eight at a time where the processor allows, the rest one by one.
void append_stereo_blocks(std::vector<float>& out, const float* s, size_t blocks, size_t e, float factor) {
  size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (e % 4 == 0 && cpu_has_avx2()) {
    const size_t at = out.size();
    out.resize(at + blocks);
    done = append_stereo_blocks_avx2(out.data() + at, s, blocks, e, factor);
    out.resize(at + done);
  }
#endif
  append_blocks<2>(out, s + 2 * e * done, blocks - done, e, 2, factor);
}

}  // namespace

void feature_analyzer_push(FeatureAnalyzer& a, std::span<const float> samples) {
  const size_t c = a.channels;
  const size_t e = a.decimation;
  const size_t frames = samples.size() / c;
  const float factor = 1.0f / static_cast<float>(c * e);
  const float* s = samples.data();
  // Each frame reads only samples that are already in, so running frames as soon as they are complete
  // gives the same values as running them after the whole push, and lets one long push trim as it goes.
  auto run_due_frames = [&a] {
    while (a.analysis_count >= a.next_onset + kOnsetFrame) onset_frame(a);
    while (a.analysis_count >= a.next_chroma + kChromaFrame) chroma_frame(a);
    if (a.buffer.size() >= kTrimAt) trim(a);
  };
  size_t f = 0;
  while (f < frames) {
    if (a.block_frames == 0) {
      // Whole blocks up to the next frame that falls due, each summed in the same order as frame by
      // frame below. No block waits on the previous one's sum, so the processor overlaps them.
      const size_t due =
          std::min(a.next_onset + kOnsetFrame, a.next_chroma + kChromaFrame) - a.analysis_count;
      const size_t blocks = std::min((frames - f) / e, due);
      if (blocks > 0) {
        if (c == 2)
          append_stereo_blocks(a.buffer, s + f * c, blocks, e, factor);
        else
          append_blocks<0>(a.buffer, s + f * c, blocks, e, c, factor);
        f += blocks * e;
        a.analysis_count += blocks;
        run_due_frames();
        continue;
      }
    }
    // A block begun by an earlier push, or one this push ends inside: frame by frame.
    float sum = 0.0f;
    for (size_t k = 0; k < c; ++k) sum += s[f * c + k];
    ++f;
    a.accumulator += sum;
    if (++a.block_frames < e) continue;
    a.buffer.push_back(a.accumulator * factor);
    ++a.analysis_count;
    a.accumulator = 0.0f;
    a.block_frames = 0;
    run_due_frames();
  }
  trim(a);
}

std::optional<BpmKey> feature_analyzer_summary(const FeatureAnalyzer& a) {
  if (5.0 * a.analysis_rate > static_cast<double>(a.analysis_count)) return std::nullopt;
  return BpmKey{tempo_estimate(a.onsets, a.analysis_rate / 128.0, 4.0), key_detect(a.key_sums)};
}

std::optional<BpmKey> feature_analyzer_bpm_key(FeatureAnalyzer a) {
  return feature_analyzer_summary(a);
}

}  // namespace zv::dsp
