// One stereo track at 48 kHz through the stretch C interface, driven as the engine's stretched reader
// drives it (max(64, floor(2048 x speed)) input frames per block), for each Rubber Band option set beside
// the one in use. Reference: the same interface over Rubber Band's other option sets (R3 with its own
// transposition, R2 with and without phase resets), so that speed and sound of the choice are weighed
// against the alternatives on the same signal. Counters: "x_realtime" (seconds of output per CPU second)
// and, measured once per case on steady tones (220, 440, 1000 Hz and the chord 440 + 660 Hz), "cents"
// (largest pitch error), "level_db" (lowest level of a tone against the input's) and "resid_db" (worst
// 21 ms window of what a fit of the expected tones leaves: clicks, gaps and warble show there). The
// speed goal is measured beside the bare libraries in audio_source_bench.
//
// Takeover: a track whose channels are equal for 2, 8 or 12 s, then differ (a mono intro), through the
// interface (which stretches one channel, then hands over to two) beside the same interface taking no
// shortcut (Rubber Band stretching both channels all along, the reference). "worst_ms" is the longest
// process call, where the handover's work shows; "x_realtime" as above; "hole_db" the lowest 10 ms window
// of the left channel against the reference's (0 where the handover is seamless).
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "zorvane-stretch/src/lib/stretch.h"
#include "zorvane-stretch/src/lib/stretch_detail.h"

namespace {

using RubberBand::RubberBandStretcher;
constexpr double kRate = 48000;
constexpr double kPi = std::numbers::pi;

// 0: the interface's own choice; then fixed option sets.
constexpr int kRt = RubberBandStretcher::OptionProcessRealTime;
constexpr int kR3Short =
    kRt | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort;
constexpr int kSets[] = {
    -1,
    kR3Short | RubberBandStretcher::OptionPitchHighConsistency,  // R3, short window, high consistency
    kR3Short,                                                    // R3, short window, fast pitch
    kRt,                                                         // R2 defaults (crisp transients)
    kRt | RubberBandStretcher::OptionTransientsSmooth,           // R2, no phase resets
    kRt | RubberBandStretcher::OptionTransientsSmooth | RubberBandStretcher::OptionPhaseIndependent |
        RubberBandStretcher::OptionWindowLong,
};

// Runs interleaved stereo `in` through a fresh instance in reader-sized blocks.
std::vector<float> run(int set, const std::vector<float>& in, double speed, float semitones) {
  ZvStretch* s = zv_stretch_new_with_options(2, static_cast<float>(kRate), kSets[set]);
  stretch_set_transpose_semitones(s, semitones);
  stretch_seek(s, nullptr, 0, speed);
  const std::size_t frames = in.size() / 2;
  const std::size_t block = std::max<std::size_t>(64, static_cast<std::size_t>(2048 * speed));
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) / speed) + 8192);
  std::vector<float> piece;
  for (std::size_t t = 0; t + block <= frames; t += block) {
    const auto a = static_cast<std::size_t>(std::floor((t + block) / speed) - std::floor(t / speed));
    piece.resize(2 * a);
    stretch_process(s, in.data() + 2 * t, static_cast<std::int32_t>(block), piece.data(),
                    static_cast<std::int32_t>(a));
    out.insert(out.end(), piece.begin(), piece.end());
  }
  stretch_free(s);
  return out;
}

std::vector<float> tones(const std::vector<double>& freqs, double seconds, double amp) {
  std::vector<float> v(2 * static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < v.size() / 2; ++i) {
    double x = 0;
    for (double f : freqs) x += amp * std::sin(2 * kPi * f * static_cast<double>(i) / kRate);
    v[2 * i] = v[2 * i + 1] = static_cast<float>(x);
  }
  return v;
}

// Amplitude of the left channel's component at f over [from, from + len), Hann window.
double amplitude(const std::vector<float>& v, std::size_t from, std::size_t len, double f) {
  double re = 0, im = 0;
  const double w = 2 * kPi * f / kRate;
  for (std::size_t i = 0; i < len; ++i) {
    const double win = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(len - 1));
    const double x = v[2 * (from + i)] * win;
    re += x * std::cos(w * static_cast<double>(i));
    im += x * std::sin(w * static_cast<double>(i));
  }
  return 4 * std::sqrt(re * re + im * im) / static_cast<double>(len);
}

// The strongest frequency within +-4 % of `near`: a 0.5 Hz scan, then a ternary search.
double peak_frequency(const std::vector<float>& v, std::size_t from, std::size_t len, double near) {
  double best_f = near, best_a = -1;
  for (double f = near * 0.96; f <= near * 1.04; f += 0.5) {
    const double a = amplitude(v, from, len, f);
    if (a > best_a) best_a = a, best_f = f;
  }
  double lo = best_f - 0.5, hi = best_f + 0.5;
  for (int k = 0; k < 40; ++k) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (amplitude(v, from, len, m1) < amplitude(v, from, len, m2)) {
      lo = m1;
    } else {
      hi = m2;
    }
  }
  return (lo + hi) / 2;
}

// Worst ratio in dB of residual to signal over 1024-frame windows (half overlapping) of the left channel
// in [from, to), after a least-squares fit of sinusoids at `freqs` in each window.
double worst_residual_db(const std::vector<float>& v, std::size_t from, std::size_t to,
                         const std::vector<double>& freqs) {
  constexpr std::size_t kW = 1024;
  const std::size_t k = 2 * freqs.size();
  double worst = -300;
  std::vector<double> basis(k), a(k * (k + 1)), x(k);
  for (std::size_t s = from; s + kW <= to; s += kW / 2) {
    std::fill(a.begin(), a.end(), 0.0);
    const auto fill = [&](std::size_t i) {
      for (std::size_t j = 0; j < freqs.size(); ++j) {
        const double ph = 2 * kPi * freqs[j] * static_cast<double>(s + i) / kRate;
        basis[2 * j] = std::cos(ph);
        basis[2 * j + 1] = std::sin(ph);
      }
    };
    for (std::size_t i = 0; i < kW; ++i) {
      fill(i);
      for (std::size_t r = 0; r < k; ++r) {
        for (std::size_t c = 0; c < k; ++c) a[r * (k + 1) + c] += basis[r] * basis[c];
        a[r * (k + 1) + k] += basis[r] * v[2 * (s + i)];
      }
    }
    for (std::size_t c = 0; c < k; ++c) {  // Gauss-Jordan on the normal equations
      for (std::size_t r = 0; r < k; ++r) {
        if (r == c) continue;
        const double m = a[r * (k + 1) + c] / a[c * (k + 1) + c];
        for (std::size_t j = c; j <= k; ++j) a[r * (k + 1) + j] -= m * a[c * (k + 1) + j];
      }
    }
    for (std::size_t r = 0; r < k; ++r) x[r] = a[r * (k + 1) + k] / a[r * (k + 1) + r];
    double err = 0, sig = 0;
    for (std::size_t i = 0; i < kW; ++i) {
      fill(i);
      double model = 0;
      for (std::size_t r = 0; r < k; ++r) model += x[r] * basis[r];
      const double y = v[2 * (s + i)];
      err += (y - model) * (y - model);
      sig += y * y;
    }
    worst = std::max(worst, 10 * std::log10(err / std::max(sig, 1e-30) + 1e-30));
  }
  return worst;
}

struct Quality {
  double cents = 0, level_db = 0, resid_db = -300;
};

Quality quality(int set, double speed, float semitones) {
  Quality q;
  const double shift = std::pow(2.0, semitones / 12.0);
  for (const std::vector<double>& freqs : {std::vector<double>{220}, std::vector<double>{440},
                                           std::vector<double>{1000}, std::vector<double>{440, 660}}) {
    const double amp = 0.4 / static_cast<double>(freqs.size());
    const auto out = run(set, tones(freqs, 6.0, amp), speed, semitones);
    const std::size_t frames = out.size() / 2, len = 48000, from = frames / 2 - len / 2;
    std::vector<double> got;
    for (double f : freqs) {
      const double want = f * shift;
      got.push_back(peak_frequency(out, from, len, want));
      q.cents = std::max(q.cents, std::fabs(1200 * std::log2(got.back() / want)));
      q.level_db = std::min(q.level_db, 20 * std::log10(amplitude(out, from, len, got.back()) / amp));
    }
    q.resid_db = std::max(q.resid_db, worst_residual_db(out, frames / 2 - 36000, frames / 2 + 36000, got));
  }
  return q;
}

void BM_Stretch(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const double speed = static_cast<double>(state.range(1)) / 100.0;
  const auto semitones = static_cast<float>(state.range(2));
  constexpr double kSeconds = 10;
  std::vector<float> in = tones({196, 247, 294, 1175}, kSeconds, 0.1);
  for (std::size_t i = 0; i < in.size(); i += 2) {  // a little noise, and a different right channel
    in[i + 1] = 0.8f * in[i] + 0.02f * static_cast<float>(((i * 2654435761u) >> 8) % 1000) / 1000.0f;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(set, in, speed, semitones).data());
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds / speed, benchmark::Counter::kIsIterationInvariantRate);
  const Quality q = quality(set, speed, semitones);
  state.counters["cents"] = q.cents;
  state.counters["level_db"] = q.level_db;
  state.counters["resid_db"] = q.resid_db;
}

void BM_Takeover(benchmark::State& state) {
  const bool reference = state.range(0) != 0;
  const double equal_seconds = static_cast<double>(state.range(1));
  const double speed = static_cast<double>(state.range(2)) / 100.0;
  const auto semitones = static_cast<float>(state.range(3));
  std::vector<float> in = tones({196, 247, 294, 1175}, equal_seconds + 2, 0.1);
  const auto split = static_cast<std::size_t>(equal_seconds * kRate);
  for (std::size_t i = 2 * split; i < in.size(); i += 2) in[i + 1] = 0.8f * in[i];
  const auto through = [&](bool plain, double* worst_ms) {
    ZvStretch* s = plain ? zv_stretch_new_without_shortcuts(2, static_cast<float>(kRate))
                         : stretch_new(2, static_cast<float>(kRate));
    stretch_set_transpose_semitones(s, semitones);
    stretch_seek(s, nullptr, 0, speed);
    const std::size_t frames = in.size() / 2;
    const std::size_t block = std::max<std::size_t>(64, static_cast<std::size_t>(2048 * speed));
    std::vector<float> out, piece;
    for (std::size_t t = 0; t + block <= frames; t += block) {
      const auto a = static_cast<std::size_t>(std::floor((t + block) / speed) - std::floor(t / speed));
      piece.resize(2 * a);
      const auto t0 = std::chrono::steady_clock::now();
      stretch_process(s, in.data() + 2 * t, static_cast<std::int32_t>(block), piece.data(),
                      static_cast<std::int32_t>(a));
      if (worst_ms != nullptr)
        *worst_ms = std::max(
            *worst_ms,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      out.insert(out.end(), piece.begin(), piece.end());
    }
    stretch_free(s);
    return out;
  };
  double worst_ms = 0;
  for (auto _ : state) benchmark::DoNotOptimize(through(reference, &worst_ms).data());
  state.counters["x_realtime"] =
      benchmark::Counter((equal_seconds + 2) / speed, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["worst_ms"] = worst_ms;
  const auto got = through(reference, nullptr), want = through(true, nullptr);
  double hole = 0;
  for (std::size_t w = 0; w + 480 <= std::min(got.size(), want.size()) / 2; w += 240) {
    double e = 0, r = 0;
    for (std::size_t i = w; i < w + 480; ++i) {
      e += got[2 * i] * got[2 * i];
      r += want[2 * i] * want[2 * i];
    }
    hole = std::min(hole, 10 * std::log10((e + 1e-12) / (r + 1e-12)));
  }
  state.counters["hole_db"] = hole;
}

void cases(benchmark::internal::Benchmark* b) {
  for (int set = 0; set < static_cast<int>(std::size(kSets)); ++set)
    for (int speed : {50, 80, 125, 200})
      for (int semitones : {-5, 0, 7}) b->Args({set, speed, semitones});
}

}  // namespace

BENCHMARK(BM_Stretch)->Apply(cases)->ArgNames({"set", "speed", "st"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Takeover)
    ->ArgsProduct({{0, 1}, {2, 8, 12}, {50, 125}, {-7}})
    ->ArgNames({"reference", "equal_s", "speed", "st"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
