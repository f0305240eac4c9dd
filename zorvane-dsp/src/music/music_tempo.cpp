// Tempo curve of the whole-song analysis: local tempi over 12 s windows, a median of three, runs of
// steady tempo at 4 % tolerance and the changes between them.
#include <algorithm>
#include <cmath>

#include "zorvane-dsp/src/analysis/tempo.h"
#include "zorvane-dsp/src/music/music_analyzer.h"

namespace zv::dsp {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
// Used twice, each time relative to the earlier mean: to grow a run, and to decide whether two
// neighbouring runs differ.
constexpr double kRunTolerance = 0.04;

double round_tenth(double x) {
  return std::round(10.0 * x) / 10.0;
}

struct Run {
  size_t first, last;
  bool steady;
  double mean;
};

// Greedy pass from left to right. The runs touch and cover all points; an unsteady run carries a
// mean of 0, so read its mean only after testing steady.
std::vector<Run> tempo_runs(const std::vector<TempoPoint>& pts) {
  std::vector<Run> runs;
  for (size_t i = 0; i < pts.size(); ++i) {
    const bool p = pts[i].bpm.has_value();
    const double x = p ? *pts[i].bpm : 0.0;
    if (!runs.empty()) {
      Run& r = runs.back();
      if (r.steady && p && std::fabs(x - r.mean) / r.mean <= kRunTolerance) {
        // Weights the old mean by the points already in the run: 120.0 followed by 124.8 gives
        // 122.4, and the next point is compared with that.
        const double k = static_cast<double>(r.last - r.first + 1);
        r.mean = (x + r.mean * k) / (k + 1.0);
        r.last = i;
        continue;
      }
      if (!r.steady && !p) {
        r.last = i;
        continue;
      }
    }
    runs.push_back(Run{i, i, p, x});
  }
  // A one-point run is a blip inside its predecessor.
  std::vector<Run> kept;
  for (const Run& r : runs) {
    // Only the end moves, so the blip never bends the mean. A leading one-point run has no
    // predecessor and stays.
    if (r.first == r.last && !kept.empty()) {
      kept.back().last = r.last;
      continue;
    }
    kept.push_back(r);
  }
  return kept;
}

}  // namespace

// Halving stops above whole / √2, so the two loops cannot undo each other. 250 against 120 exceeds
// 169.7 and becomes 125.
double music_tempo_fold(double local, double whole) {
  // Both are finite and positive when they come from the estimator; the check keeps the loops bounded.
  if (!(std::isfinite(local) && local > 0.0 && std::isfinite(whole) && whole > 0.0)) return local;
  while (local > kSqrt2 * whole) local *= 0.5;
  while (local < whole / kSqrt2) local *= 2.0;
  return local;
}

std::vector<RawTempoPoint> music_tempo_curve(std::span<const float> onsets, double r, size_t W, size_t H,
                                             std::optional<double> whole) {
  std::vector<RawTempoPoint> out;
  const size_t n = onsets.size();
  // Also protects n - W below, which would wrap around for short input.
  if (W == 0 || n < W) return out;
  // A step of 0 would never leave the loop.
  H = std::max<size_t>(H, 1);
  for (size_t d = 0; d <= n - W; d += H) {
    std::optional<double> local = tempo_estimate(onsets.subspan(d, W), r, 3.0);
    if (local && whole) local = music_tempo_fold(*local, *whole);
    out.push_back(RawTempoPoint{local, static_cast<double>(d + W / 2) / r});
  }
  return out;
}

std::vector<TempoPoint> music_tempo_points(const std::vector<RawTempoPoint>& raw) {
  std::vector<TempoPoint> out;
  const size_t m = raw.size();
  std::vector<double> v;
  for (size_t i = 0; i < m; ++i) {
    // The window shrinks to two points at either end.
    const size_t lo = i > 0 ? i - 1 : 0;
    const size_t hi = std::min(i + 1, m - 1);
    v.clear();
    for (size_t j = lo; j <= hi; ++j)
      if (raw[j].bpm) v.push_back(*raw[j].bpm);
    std::sort(v.begin(), v.end());
    TempoPoint p{raw[i].time, std::nullopt};
    // Needs a strict majority, so an end point needs both values. With two values the index picks
    // the larger.
    if (2 * v.size() > hi - lo + 1) p.bpm = round_tenth(v[v.size() / 2]);
    out.push_back(p);
  }
  return out;
}

std::vector<TempoChange> music_tempo_changes(const std::vector<TempoPoint>& points) {
  const std::vector<Run> runs = tempo_runs(points);
  std::vector<TempoChange> out;
  for (size_t i = 1; i < runs.size(); ++i) {
    const Run& a = runs[i - 1];
    const Run& b = runs[i];
    const bool change = (a.steady != b.steady) ||
                        (a.steady && b.steady && std::fabs(a.mean - b.mean) / a.mean > kRunTolerance);
    if (!change) continue;
    TempoChange c;
    // For points 3 s apart this is halfway between the two runs: a first point at 12 s gives 10.5
    // s.
    c.time = std::max(0.0, points[b.first].time - 1.5);
    if (a.steady) c.from = round_tenth(a.mean);
    if (b.steady) c.to = round_tenth(b.mean);
    out.push_back(c);
  }
  return out;
}

}  // namespace zv::dsp
