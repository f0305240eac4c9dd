/*
 * Turns a stream of interleaved stereo samples into waveform peaks, onsets, tempo, beats and a
 * downbeat. Pushing updates running peak and bass state alongside the feature analyzer, so groups
 * can span blocks. Finishing builds a novelty curve and picks onsets from it; if a tempo is found,
 * beats are tracked and replaced by an even grid when one fits. The downbeat comes last because it
 * scores the final beat times.
 */
#include "zorvane-dsp/src/loops/loop_analyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorvane-dsp/src/analysis/tempo.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

namespace {

// 2 pi times 150, which puts the corner of the bass low-pass stages at 150 Hz.
constexpr double kTwoPi150 = 942.4777960769379;

uint8_t peak_byte(float peak) {
  return static_cast<uint8_t>(
      std::clamp(sat_cast<int32_t>(std::round(fmin_nan(peak, 1.0f) * 255.0f)), 0, 255));
}

// Holds the novelty curve by reference, so the vector must outlive this view. Neighbouring frames
// are 128 analysis samples apart, and times carry a fixed offset of 832 samples.
struct Analysis {
  const std::vector<double>& v;
  double fps;
  double analysis_rate;
  double onset_time(size_t i) const { return (128.0 * static_cast<double>(i) + 832.0) / analysis_rate; }
};

std::vector<LoopOnset> find_onsets(const Analysis& A) {
  const std::vector<double>& v = A.v;
  const size_t m = v.size();
  std::vector<LoopOnset> out;
  std::vector<double> pos;
  for (double x : v)
    if (x > 0.0) pos.push_back(x);
  if (pos.empty()) return out;
  std::sort(pos.begin(), pos.end(), TotalOrderLess{});
  // Strengths are relative to the 98th percentile of the positive values, so a few extreme peaks
  // do not shrink the rest. With 200 values this is index 196.
  const double ref = pos[std::min(98 * pos.size() / 100, pos.size() - 1)];
  if (!(ref > 1e-9)) return out;
  const size_t w = sat_cast<size_t>(std::ceil(0.03 * A.fps));
  const double min_strength = static_cast<double>(0.04f);
  for (size_t j = 0; j < m; ++j) {
    if (!(v[j] > 0.0)) continue;
    bool peak = true;
    // Strictly above earlier frames but only at least equal to later ones, so a plateau yields its
    // first frame: in 1, 3, 3, 1 the second value wins and the third fails.
    for (size_t k = (j > w ? j - w : 0); k < j && peak; ++k)
      if (!(v[j] > v[k])) peak = false;
    for (size_t k = j + 1; k <= std::min(j + w, m - 1) && peak; ++k)
      if (!(v[j] >= v[k])) peak = false;
    if (!peak) continue;
    const double strength = std::min(v[j] / ref, 1.0);
    if (strength < min_strength) continue;
    const double time = A.onset_time(j);
    const float st = static_cast<float>(strength);
    // Onsets under 50 ms apart merge into the stronger one. A replacement also moves the time that
    // the next onset is measured from.
    if (!out.empty() && time - out.back().time < 0.05) {
      if (st > out.back().strength) out.back() = LoopOnset{time, st};
      continue;
    }
    out.push_back(LoopOnset{time, st});
  }
  return out;
}

// Beat frames by dynamic programming over the novelty at the tempo's period; empty when none.
std::vector<size_t> track_beats(const Analysis& A, double bpm) {
  const std::vector<double>& v = A.v;
  const size_t m = v.size();
  if (m < 4) return {};
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(m);
  double var = 0.0;
  for (double x : v) var += (x - mean) * (x - mean);
  const double sigma = std::sqrt(var / static_cast<double>(m));
  // Beat period in frames: at 86.13 frames per second and 120 bpm it is about 43.07. A flat curve,
  // which would make sigma zero, or a period below 2 frames ends the search.
  const double p = 60.0 * A.fps / bpm;
  if (!(sigma > 1e-12) || !std::isfinite(p) || !(p >= 2.0)) return {};

  // Smoothing widens with the period: 43.07 gives s of about 1.35 and r = 3, so seven weights.
  const double s = std::max(p / 32.0, 0.5);
  const long r = static_cast<long>(sat_cast<uint32_t>(std::ceil(2.0 * s)));
  std::vector<double> g(static_cast<size_t>(2 * r + 1));
  double G = 0.0;
  for (long k = -r; k <= r; ++k) {
    const double x = static_cast<double>(k) / s;
    g[static_cast<size_t>(k + r)] = std::exp(-0.5 * x * x);
    G += g[static_cast<size_t>(k + r)];
  }
  std::vector<double> score(m);
  for (size_t i = 0; i < m; ++i) {
    double sum = 0.0;
    for (long k = -r; k <= r; ++k) {
      const long j = static_cast<long>(i) + k;
      if (j < 0 || j >= static_cast<long>(m)) continue;
      sum += g[static_cast<size_t>(k + r)] * v[static_cast<size_t>(j)];
    }
    // Dividing by sigma makes scores independent of loudness, so the fixed penalty weight below
    // suits quiet and loud material. Near the ends G still counts the missing neighbours, which
    // lowers those scores.
    score[i] = sum / G / sigma;
  }

  // A beat may follow its predecessor by half to twice the period, here 22 to 86 frames.
  const size_t lmin = std::max<size_t>(sat_cast<size_t>(std::round(p / 2.0)), 1);
  const size_t lmax = sat_cast<size_t>(std::round(2.0 * p));
  std::vector<double> pen(lmax + 1);
  for (size_t d = 0; d <= lmax; ++d) {
    const double l = std::log(static_cast<double>(std::max<size_t>(d, 1)) / p);
    // The penalty is zero at exactly one period and depends on the ratio, so half and double cost
    // the same, about -48.
    pen[d] = -100.0 * l * l;
  }
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<double> cum(m);
  std::vector<size_t> pred(m, kNone);
  for (size_t j = 0; j < m; ++j) {
    cum[j] = score[j];
    if (j < lmin) continue;
    bool have = false;
    double best = 0.0;
    size_t best_l = 0;
    // Picks the predecessor with the best total after the spacing penalty. The check above
    // guarantees j >= lmin, so the unsigned bound cannot wrap.
    for (size_t l = (j > lmax ? j - lmax : 0); l <= j - lmin; ++l) {
      const double cand = cum[l] + pen[j - l];
      if (!have || cand > best) {
        have = true;
        best = cand;
        best_l = l;
      }
    }
    // With no predecessor that helps, the frame keeps its own score and starts a new chain.
    if (have && best > 0.0) {
      cum[j] = score[j] + best;
      pred[j] = best_l;
    }
  }

  std::vector<size_t> cands;
  for (size_t i = 1; i + 1 < m; ++i)
    if (cum[i] > cum[i - 1] && cum[i] >= cum[i + 1]) cands.push_back(i);
  if (cands.empty()) return {};
  std::vector<double> vals;
  for (size_t i : cands) vals.push_back(cum[i]);
  std::sort(vals.begin(), vals.end(), TotalOrderLess{});
  const double median = vals[vals.size() / 2];
  size_t end = kNone;
  // The chain ends at the last peak whose total exceeds half the median, so a weak tail does not
  // add beats.
  for (size_t i : cands)
    if (cum[i] > 0.5 * median) end = i;
  if (end == kNone) return {};

  std::vector<size_t> beats;
  // Predecessors have smaller indices, so the walk ends; it runs backwards, hence the reversal.
  for (size_t f = end; f != kNone; f = pred[f]) beats.push_back(f);
  std::reverse(beats.begin(), beats.end());
  return beats;
}

struct Line {
  double a, b;
};

// Least-squares line t = a + b * n. It needs at least 8 points and two different beat numbers, as
// equal ones leave sxx at zero.
std::optional<Line> fit(const std::vector<double>& n, const std::vector<double>& t) {
  if (n.size() < 8) return std::nullopt;
  const double count = static_cast<double>(n.size());
  double nm = 0.0, tm = 0.0;
  for (size_t i = 0; i < n.size(); ++i) {
    nm += n[i];
    tm += t[i];
  }
  nm /= count;
  tm /= count;
  double sxy = 0.0, sxx = 0.0;
  for (size_t i = 0; i < n.size(); ++i) {
    sxy += (n[i] - nm) * (t[i] - tm);
    sxx += (n[i] - nm) * (n[i] - nm);
  }
  if (!(sxx > 0.0)) return std::nullopt;
  const double b = sxy / sxx;
  return Line{tm - b * nm, b};
}

// The fitted grid when the strong beats lie on one; absent otherwise.
std::optional<Line> steady_grid(const Analysis& A, const std::vector<size_t>& frames, double bpm) {
  const std::vector<double>& v = A.v;
  const size_t m = v.size();
  std::vector<double> strength;
  for (size_t i : frames) {
    double s = 0.0;
    // A tracked beat can sit a frame or two off the actual peak, so the strongest nearby value
    // counts.
    for (size_t j = (i >= 2 ? i - 2 : 0); j <= std::min(i + 2, m - 1); ++j) s = fmax_nan(s, v[j]);
    strength.push_back(s);
  }
  std::vector<double> sorted = strength;
  std::sort(sorted.begin(), sorted.end(), TotalOrderLess{});
  // Beats below a quarter of the median strength are left out of the fit. The median read needs a
  // non-empty frames list, which the caller ensures.
  const double threshold = 0.25 * sorted[sorted.size() / 2];
  std::vector<double> t;
  for (size_t k = 0; k < frames.size(); ++k)
    if (strength[k] > threshold) t.push_back(A.onset_time(frames[k]));
  if (t.size() < 8) return std::nullopt;
  const double P = 60.0 / bpm;
  std::vector<double> n;
  // Rounding to whole periods keeps the numbering right across dropped beats: with P = 0.5, a beat
  // 3.02 s after the first is number 6.
  for (double tk : t) n.push_back(std::round((tk - t[0]) / P));

  const auto first = fit(n, t);
  if (!first) return std::nullopt;
  std::vector<double> n2, t2;
  // The first fit only serves to discard beats more than 70 ms off, so that outliers do not bend
  // the second one.
  for (size_t k = 0; k < t.size(); ++k)
    if (std::fabs(t[k] - (first->a + first->b * n[k])) <= 0.07) {
      n2.push_back(n[k]);
      t2.push_back(t[k]);
    }
  const auto second = fit(n2, t2);
  if (!second) return std::nullopt;
  size_t tight = 0;
  for (size_t k = 0; k < t.size(); ++k)
    if (std::fabs(t[k] - (second->a + second->b * n[k])) <= 0.035) ++tight;
  // At least 80% of the strong beats, outliers included, must lie within 35 ms: 16 of 20. A
  // positive slope is required because the caller divides by it.
  if (!(second->b > 0.0) || static_cast<double>(tight) < 0.8 * static_cast<double>(t.size()))
    return std::nullopt;
  return second;
}

// Returns which of the first four beats starts a bar, assuming four beats to the bar. Each phase
// is scored by the bass rise and novelty at its beats; with fewer than 8 beats the answer is 0.
uint32_t find_downbeat(const LoopAnalyzer& la, const Analysis& A, const std::vector<double>& beats) {
  const std::vector<float>& E = la.bass_energies;
  if (beats.size() < 8 || E.size() < 2) return 0;
  std::vector<double> e(E.size());
  // The small offset turns silence into -100 dB; minus infinity would make the differences below
  // NaN.
  for (size_t i = 0; i < E.size(); ++i) e[i] = 10.0 * std::log10(static_cast<double>(E[i]) + 1e-10);
  const double rate = la.sample_rate == 0 ? 1.0 : static_cast<double>(la.sample_rate);
  const double h = static_cast<double>(la.bass_hop) / rate;
  const long ne = static_cast<long>(e.size());
  const long m = static_cast<long>(A.v.size());

  std::vector<double> R(beats.size()), N(beats.size());
  for (size_t k = 0; k < beats.size(); ++k) {
    const long idx = static_cast<long>(sat_cast<uint32_t>(std::round(beats[k] / h)));
    double rk = 0.0;
    for (long j = idx - 2; j <= idx + 2; ++j)
      if (j >= 1 && j <= ne - 1)
        rk = std::max(rk, std::max(0.0, e[static_cast<size_t>(j)] - e[static_cast<size_t>(j - 1)]));
    const long idx2 = static_cast<long>(sat_cast<uint32_t>(std::round(beats[k] * A.fps)));
    double nk = 0.0;
    for (long j = idx2 - 2; j <= idx2 + 2; ++j)
      if (j >= 0 && j < m) nk = std::max(nk, fmax_nan(0.0, A.v[static_cast<size_t>(j)]));
    R[k] = rk;
    N[k] = nk;
  }
  double mr = 0.0, mn = 0.0;
  for (size_t k = 0; k < beats.size(); ++k) {
    mr += R[k];
    mn += N[k];
  }
  // The floor keeps the division valid when no beat shows a rise.
  mr = fmax_nan(mr / static_cast<double>(beats.size()), 1e-12);
  mn = fmax_nan(mn / static_cast<double>(beats.size()), 1e-12);

  uint32_t best = 0;
  double best_s = 0.0;
  for (uint32_t phi = 0; phi < 4; ++phi) {
    double sum = 0.0;
    size_t count = 0;
    for (size_t k = phi; k < beats.size(); k += 4) {
      sum += R[k] / mr + 0.5 * N[k] / mn;
      ++count;
    }
    const double S = sum / static_cast<double>(count);
    // Starting from phase 0, a tie goes to the later phase.
    if (phi == 0 || total_order_key(S) >= total_order_key(best_s)) {
      best = phi;
      best_s = S;
    }
  }
  return best;
}

}  // namespace

LoopAnalyzer loop_analyzer_new(uint32_t sample_rate) {
  LoopAnalyzer a;
  a.features = feature_analyzer_new(sample_rate, 2);
  a.sample_rate = sample_rate;
  const double rate = sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate);
  // One-pole smoothing factor; at 44100 Hz it is about 0.0211.
  a.alpha = 1.0 - std::exp(-kTwoPi150 / rate);
  // Counted in input frames: with a decimation of 4, one energy covers 512 of them.
  a.bass_hop = 128 * a.features.decimation;
  return a;
}

void loop_analyzer_push(LoopAnalyzer& a, std::span<const float> samples) {
  feature_analyzer_push(a.features, samples);
  const size_t F = samples.size() / 2;
  for (size_t f = 0; f < F; ++f) {
    const float L = samples[2 * f], R = samples[2 * f + 1];
    a.group_peak = fmax_nan(a.group_peak, fmax_nan(std::fabs(L), std::fabs(R)));
    if (++a.group_frames == kLoopPeakFrames) {
      a.peaks.push_back(peak_byte(a.group_peak));
      a.group_peak = 0.0f;
      a.group_frames = 0;
    }
    const double x = (static_cast<double>(L) + static_cast<double>(R)) * 0.5;
    a.stage1 += a.alpha * (x - a.stage1);
    // The second stage must read the first after its update; together they fall off more steeply
    // than one.
    a.stage2 += a.alpha * (a.stage1 - a.stage2);
    a.bass_sum += a.stage2 * a.stage2;
    if (++a.bass_count == a.bass_hop) {
      a.bass_energies.push_back(static_cast<float>(a.bass_sum / static_cast<double>(a.bass_count)));
      a.bass_sum = 0.0;
      a.bass_count = 0;
    }
  }
  a.frames_pushed += F;
}

LoopAnalysis loop_analyzer_finish(LoopAnalyzer a) {
  LoopAnalysis out;
  const double rate = a.sample_rate == 0 ? 1.0 : static_cast<double>(a.sample_rate);
  out.duration = static_cast<double>(a.frames_pushed) / rate;

  const double fps = a.features.analysis_rate / 128.0;
  const std::vector<double> v = onset_novelty(a.features.onsets, fps);
  const Analysis A{v, fps, a.features.analysis_rate};
  out.onsets = find_onsets(A);

  const std::optional<double> tempo = tempo_estimate(a.features.onsets, fps, 4.0);
  if (tempo) {
    const std::vector<size_t> frames = track_beats(A, *tempo);
    double bpm = *tempo;
    if (!frames.empty()) {
      if (auto grid = steady_grid(A, frames, *tempo)) {
        out.steady = true;
        // Moves the line back to its first beat at or after time 0: a = 1.3 and b = 0.5 give 0.3.
        // The grid thus also covers the time before the first strong beat.
        const double phase = grid->a - grid->b * std::floor(grid->a / grid->b);
        for (size_t k = 0;; ++k) {
          // Multiplying by k avoids the rounding drift of repeated addition.
          const double t = phase + static_cast<double>(k) * grid->b;
          if (!(t < out.duration)) break;
          out.beats.push_back(t);
        }
        // Rounds to two decimals: a spacing of 0.4839 s gives 123.99.
        bpm = std::round(6000.0 / grid->b) / 100.0;
      } else {
        for (size_t f : frames) out.beats.push_back(A.onset_time(f));
      }
    }
    if (!out.beats.empty()) out.bpm = bpm;
  }
  out.downbeat = find_downbeat(a, A, out.beats);

  // A partial last group still gets its byte, whereas an unfinished bass group is dropped.
  if (a.group_frames > 0) a.peaks.push_back(peak_byte(a.group_peak));
  out.peaks = std::move(a.peaks);
  return out;
}

}  // namespace zv::dsp
