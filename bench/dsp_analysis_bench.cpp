// Feature analyzer speed on 30 s of generated stereo music at 44.1 kHz, pushed in 4096-frame blocks as
// the library's decoding pass does. The "realtime" counter is seconds of audio analysed per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "zorvane-dsp/src/analysis/feature_analyzer.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 30.0;

// A chord pad, a bass line and clicks at 120 BPM: every stage of the analyzer does real work.
std::vector<float> programme() {
  const size_t frames = static_cast<size_t>(kSeconds * kRate);
  std::vector<float> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = std::fmod(t, 0.5);
    double v = 0.2 * (std::sin(2 * M_PI * 261.63 * t) + std::sin(2 * M_PI * 329.63 * t) +
                      std::sin(2 * M_PI * 392.0 * t));
    v += 0.3 * std::sin(2 * M_PI * 65.41 * t);
    v += 0.5 * std::exp(-beat * 300.0) * std::sin(2 * M_PI * 2000.0 * beat);
    s[2 * i] = static_cast<float>(v);
    s[2 * i + 1] = static_cast<float>(0.9 * v);
  }
  return s;
}

void run(benchmark::State& state, bool keep_frames) {
  const std::vector<float> s = programme();
  const size_t block = 2 * 4096;
  for (auto _ : state) {
    zv::dsp::FeatureAnalyzer a = zv::dsp::feature_analyzer_new(44100, 2);
    if (keep_frames) a = zv::dsp::feature_analyzer_keep_frames(std::move(a));
    for (size_t i = 0; i < s.size(); i += block)
      zv::dsp::feature_analyzer_push(a, std::span(s).subspan(i, std::min(block, s.size() - i)));
    auto r = zv::dsp::feature_analyzer_bpm_key(std::move(a));
    benchmark::DoNotOptimize(r);
  }
  state.counters["realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FeatureAnalyzer(benchmark::State& state) {
  run(state, false);
}
void BM_FeatureAnalyzerKeepFrames(benchmark::State& state) {
  run(state, true);
}

}  // namespace

BENCHMARK(BM_FeatureAnalyzer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatureAnalyzerKeepFrames)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
