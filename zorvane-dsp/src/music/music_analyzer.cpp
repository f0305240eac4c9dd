/*
 * Turns pushed stereo audio into one report on tempo, key, chords, sections, spectrum and
 * dynamics. A push feeds the same samples to a feature analyzer, a loudness meter and a mono
 * buffer; a full buffer goes through a windowed FFT that adds to whole-track power sums and
 * per-second octave energies. Finishing derives the report from these totals. The state has to
 * come from music_analyzer_new, which sizes the buffers the other functions index without checks.
 */
#include "zorvane-dsp/src/music/music_analyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "zorvane-dsp/src/analysis/tempo.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

namespace {

constexpr std::array<double, 9> kOctaveEdges = {44, 88, 177, 354, 707, 1414, 2828, 5657, 11314};

// Expects a full mono buffer. The second half is moved to the front afterwards, so consecutive
// frames overlap by half and the next one needs just one hop of new samples.
void transform_frame(MusicAnalyzer& a) {
  const size_t N = a.n;
  for (size_t i = 0; i < N; ++i) {
    a.re[i] = a.mono[i] * a.window[i];
    a.im[i] = 0.0f;
  }
  fft_transform(a.fft, a.re, a.im, FftDirection::Forward);
  for (size_t k = 0; k <= N / 2; ++k)
    a.power_sums[k] += static_cast<double>(a.re[k] * a.re[k] + a.im[k] * a.im[k]);
  ++a.transform_frames;

  // A frame belongs to the second its centre falls in. At 48000 Hz with N = 8192 the first eleven
  // frames count for second 0; the twelfth, centred at 1.024 s, opens second 1.
  const double centre = static_cast<double>(N / 2 + a.frames_consumed) / a.rate;
  const size_t s = sat_cast<size_t>(std::floor(centre));
  if (a.band_seconds.size() <= s) a.band_seconds.resize(s + 1);
  BandSecond& bs = a.band_seconds[s];
  for (size_t b = 0; b < 8; ++b) {
    double e = 0.0;
    for (size_t k = a.octave_bins[b].first; k < a.octave_bins[b].second; ++k)
      e += static_cast<double>(a.re[k] * a.re[k] + a.im[k] * a.im[k]);
    bs.energy[b] += e;
  }
  ++bs.frames;

  std::copy(a.mono.begin() + static_cast<std::ptrdiff_t>(a.hop), a.mono.end(), a.mono.begin());
  a.mono_fill -= a.hop;
  a.frames_consumed += a.hop;
}

// Averages the power sums into 31 third-octave bands, in dB relative to the strongest and floored
// at -120. Bands that begin at or above Nyquist stay empty.
SpectrumSummary spectrum_summary(const MusicAnalyzer& a) {
  SpectrumSummary out;
  // Audio too short for one frame leaves the count at zero; the minimum of 1 avoids dividing by
  // it.
  const double frames = static_cast<double>(std::max<uint64_t>(a.transform_frames, 1));
  const double delta = a.rate / static_cast<double>(a.n);
  const double nyquist = a.rate / 2.0;
  const size_t K = a.n / 2 + 1;

  std::array<std::optional<double>, 31> power;
  for (int i = 0; i < 31; ++i) {
    const double fc = 1000.0 * std::pow(2.0, (i - 17) / 3.0);
    // The factors are 2^(-1/6) and 2^(1/6), so one band's upper edge is the next one's lower edge.
    const double lo = fc * 0.8908987181403393;
    const double hi = fc * 1.122462048309373;
    if (lo >= nyquist) continue;
    const size_t k0 = sat_cast<size_t>(std::ceil(lo / delta));
    const size_t k1 = sat_cast<size_t>(std::ceil(std::min(hi, nyquist) / delta));
    double p = 0.0;
    if (k1 > k0) {
      for (size_t k = k0; k < std::min(k1, K); ++k) p += a.power_sums[k] / frames;
    } else {
      // A band narrower than a bin can hold none. At 192000 Hz bins are 11.72 Hz wide and the
      // lowest band, 17.5 to 22.1 Hz, falls between two; it takes bin 2, scaled by about 0.39, its
      // share of the bin's width.
      const size_t j = std::min(sat_cast<size_t>(std::round(fc / delta)), K - 1);
      p = (hi - lo) * (a.power_sums[j] / frames) / delta;
    }
    power[i] = p;
  }
  double pmax = 0.0;
  for (const auto& p : power)
    if (p) pmax = fmax_nan(pmax, *p);
  for (int i = 0; i < 31; ++i)
    if (power[i])
      out.bands_db[i] = static_cast<float>(
          fmax_nan(10.0 * std::log10(fmax_nan(*power[i], 1e-30) / fmax_nan(pmax, 1e-30)), -120.0));

  int u = 0;
  for (int i = 30; i >= 0; --i)
    if (out.bands_db[i] && *out.bands_db[i] >= -50.0f) {
      u = i;
      break;
    }
  out.upper_hz = static_cast<float>(1000.0 * std::pow(2.0, (u - 17) / 3.0));
  // The limit of 29 is tested before u + 1 is used as an index, since band 30 is the last. A level
  // of -20 dB followed by -55 counts as sharp; -40 followed by -60 does not.
  out.sharp_cutoff = pmax > 0.0 && u >= 20 && u <= 29 && out.bands_db[u + 1] && out.bands_db[u] &&
                     *out.bands_db[u] - *out.bands_db[u + 1] > 25.0f;

  double low = 0.0, mid = 0.0, high = 0.0, centroid = 0.0;
  for (size_t k = 1; k < K; ++k) {
    const double f = static_cast<double>(k) * delta;
    if (f < 20.0) continue;
    const double q = a.power_sums[k] / frames;
    if (f < 250.0)
      low += q;
    else if (f < 4000.0)
      mid += q;
    else
      high += q;
    centroid += f * q;
  }
  const double T = fmax_nan(low + mid + high, 1e-30);
  out.low = static_cast<float>(low / T);
  out.mid = static_cast<float>(mid / T);
  out.high = static_cast<float>(high / T);
  out.centroid_hz = static_cast<float>(centroid / T);
  return out;
}

}  // namespace

std::optional<double> music_loudness_range(std::span<const float> short_term) {
  std::vector<double> v;
  // NaN fails this comparison too, which drops the blocks that had no finite reading.
  for (float x : short_term)
    if (x > -70.0f) v.push_back(static_cast<double>(x));
  if (v.size() < 10) return std::nullopt;
  double mean = 0.0;
  // The mean is taken over power, not dB: -10 and -20 average to about -12.6, which puts the gate
  // at -32.6.
  for (double x : v) mean += std::pow(10.0, x / 10.0);
  mean /= static_cast<double>(v.size());
  const double gate = 10.0 * std::log10(mean) - 20.0;
  std::vector<double> kept;
  for (double x : v)
    if (x > gate) kept.push_back(x);
  if (kept.size() < 10) return std::nullopt;
  std::sort(kept.begin(), kept.end(), TotalOrderLess{});
  const double m = static_cast<double>(kept.size() - 1);
  // Positions are rounded to the nearest entry: 101 kept values give indices 95 and 10.
  const double hi = kept[sat_cast<size_t>(std::round(0.95 * m))];
  const double lo = kept[sat_cast<size_t>(std::round(0.1 * m))];
  return std::round(10.0 * (hi - lo)) / 10.0;
}

namespace {

DynamicsSummary dynamics_summary(const MusicAnalyzer& a) {
  DynamicsSummary d;
  if (auto i = loudness_integrated(a.meter); i && std::isfinite(*i)) d.integrated = *i;
  d.range_lu = music_loudness_range(a.short_term);
  d.sample_peak_db = 20.0 * std::log10(fmax_nan(static_cast<double>(a.meter.sample_peak), 1e-8));
  d.true_peak_db = 20.0 * std::log10(fmax_nan(static_cast<double>(loudness_max_true_peak(a.meter)), 1e-8));
  const double frames = static_cast<double>(std::max<uint64_t>(a.total_frames, 1));
  // The sum covers both channels, hence 2 * frames. This floor and those of the peaks all come to
  // -160 dB, so digital silence has a crest of 0.
  d.rms_db = 10.0 * std::log10(fmax_nan(a.sum_squares / (2.0 * frames), 1e-16));
  d.crest_db = d.sample_peak_db - d.rms_db;
  // Blocks last about a tenth of a second, so this keeps roughly one value per second. With 35
  // blocks it reads indices 9, 19 and 29.
  for (size_t i = 9; i < a.short_term.size(); i += 10) {
    const float v = a.short_term[i];
    d.loudness.push_back(std::isnan(v) ? std::nullopt : std::optional<float>(v));
  }
  return d;
}

// Names the first value the report needs that is not finite, or nothing.
std::optional<std::string> first_non_finite(const MusicReportValues& r) {
  // Empty optionals pass; a value that is present has to be finite.
  auto bad = [](double x) { return !std::isfinite(x); };
  if (bad(r.duration)) return "duration";
  if (r.bpm && bad(*r.bpm)) return "bpm";
  for (const auto& p : r.tempo)
    if (bad(p.time) || (p.bpm && bad(*p.bpm))) return "tempo";
  for (const auto& c : r.changes)
    if (bad(c.time) || (c.from && bad(*c.from)) || (c.to && bad(*c.to))) return "changes";
  for (const auto& s : r.sections)
    if (bad(s.start) || bad(s.end)) return "sections";
  const SpectrumSummary& sp = r.spectrum;
  for (const auto& b : sp.bands_db)
    if (b && bad(*b)) return "spectrum.bandsDb";
  if (bad(sp.low) || bad(sp.mid) || bad(sp.high)) return "spectrum";
  if (bad(sp.centroid_hz)) return "spectrum.centroidHz";
  if (bad(sp.upper_hz)) return "spectrum.upperHz";
  const DynamicsSummary& dy = r.dynamics;
  if ((dy.integrated && bad(*dy.integrated)) || (dy.range_lu && bad(*dy.range_lu))) return "dynamics";
  if (bad(dy.true_peak_db) || bad(dy.sample_peak_db) || bad(dy.rms_db) || bad(dy.crest_db)) return "dynamics";
  for (const auto& l : dy.loudness)
    if (l && bad(*l)) return "dynamics.loudness";
  for (const auto& c : r.chords)
    if (bad(c.start) || bad(c.end)) return "chords";
  return std::nullopt;
}

}  // namespace

MusicResult<MusicAnalyzer> music_analyzer_new(uint32_t sample_rate) {
  if (sample_rate < kMusicMinRate)
    return Err{MusicError{"audio.unsupported", "sample rate " + std::to_string(sample_rate) + " Hz"}};
  MusicAnalyzer a;
  a.rate = static_cast<double>(sample_rate);
  // Doubling the size for high rates keeps the bins similar in width: 5.86 Hz at both 48000 and
  // 96000 Hz.
  a.n = sample_rate >= 50001 ? 16384 : 8192;
  a.hop = a.n / 2;
  const double delta = a.rate / static_cast<double>(a.n);
  for (size_t b = 0; b < 8; ++b) {
    // Ranges are half-open, leave out bin 0 and hold at least one bin. At 48000 Hz the first band
    // is bins 8 to 15.
    const size_t lo = std::max<size_t>(1, sat_cast<size_t>(std::ceil(kOctaveEdges[b] / delta)));
    const size_t hi =
        std::max(lo + 1, std::min(sat_cast<size_t>(std::ceil(kOctaveEdges[b + 1] / delta)), a.n / 2));
    a.octave_bins[b] = {lo, hi};
  }
  a.features = feature_analyzer_keep_frames(feature_analyzer_new(sample_rate, 2));
  a.meter = loudness_meter_new(sample_rate, true);
  a.loudness_block = std::max<uint64_t>(sat_cast<uint64_t>(std::round(a.rate / 10.0)), 1);
  a.fft = fft_new(a.n);
  a.window.resize(a.n);
  // Dividing by n rather than n - 1 makes windows half a frame apart add up to 1.
  for (size_t i = 0; i < a.n; ++i)
    a.window[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(a.n)));
  a.mono.assign(a.n, 0.0f);
  a.re.assign(a.n, 0.0f);
  a.im.assign(a.n, 0.0f);
  a.power_sums.assign(a.n / 2 + 1, 0.0);
  return a;
}

void music_analyzer_push(MusicAnalyzer& a, std::span<const float> samples) {
  feature_analyzer_push(a.features, samples);
  const size_t F = samples.size() / 2;
  if (F == 0) return;

  // Loudness in chunks ending on block boundaries, so that the short-term value is read once per block.
  size_t done = 0;
  while (done < F) {
    // With 4000 of 4800 frames filled, a push of 2000 is split into 800 and 1200.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(a.loudness_block - a.block_fill, F - done));
    loudness_meter_push(a.meter, samples.subspan(2 * done, 2 * n));
    a.block_fill += n;
    done += n;
    if (a.block_fill == a.loudness_block) {
      a.block_fill = 0;
      const auto st = loudness_short_term(a.meter);
      // NaN holds the block's place, because dynamics_summary takes the index as time.
      a.short_term.push_back(st && std::isfinite(*st) ? static_cast<float>(*st)
                                                      : std::numeric_limits<float>::quiet_NaN());
    }
  }

  for (size_t f = 0; f < F; ++f) {
    const float L = samples[2 * f], R = samples[2 * f + 1];
    a.sum_squares += static_cast<double>(L * L + R * R);
    a.mono[a.mono_fill++] = (L + R) * 0.5f;
    // Transforming at once brings mono_fill back to half, so the next write stays inside the
    // buffer.
    if (a.mono_fill == a.n) transform_frame(a);
  }
  a.total_frames += F;
}

// Samples still waiting in the mono buffer count towards duration and RMS but not towards the
// spectrum.
MusicResult<MusicReportValues> music_analyzer_finish(MusicAnalyzer a) {
  MusicReportValues r;
  r.duration = static_cast<double>(a.total_frames) / a.rate;
  r.chords = feature_analyzer_chords(a.features, r.duration);
  if (auto s = feature_analyzer_summary(a.features)) {
    r.bpm = s->bpm;
    r.key = s->key;
  }
  const double onset_rate = a.features.analysis_rate / 128.0;
  const size_t W = sat_cast<size_t>(std::floor(12.0 * onset_rate));
  const size_t H = std::max<size_t>(1, sat_cast<size_t>(std::floor(3.0 * onset_rate)));
  // The summary's bpm goes into the curve, so it has to be read first. The window spans 12 seconds
  // of onsets and the hop 3.
  r.tempo = music_tempo_points(music_tempo_curve(a.features.onsets, onset_rate, W, H, r.bpm));
  r.changes = music_tempo_changes(r.tempo);
  const double R = a.features.analysis_rate;
  r.sections =
      song_structure_sections(a.band_seconds, a.features.chroma12, 1024.0 / R, 1536.0 / R, r.duration);
  r.spectrum = spectrum_summary(a);
  r.dynamics = dynamics_summary(a);
  if (auto field = first_non_finite(r)) return Err{MusicError{"json.error", "non-finite value in " + *field}};
  return r;
}

}  // namespace zv::dsp
