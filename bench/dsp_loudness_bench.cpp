// Loudness meter with integrated loudness and true peak, against libebur128 in its I + true-peak modes,
// on the same 10 s of stereo noise at 48 kHz fed in blocks of 1024 frames. Reference: libebur128, the
// standard implementation of the same BS.1770 measures, fed the same blocks; goal: <= 1.0x its time.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <random>
#include <vector>

#include "zorvane-dsp/src/loudness/loudness_meter.h"

namespace {

constexpr unsigned kRate = 48000;
constexpr std::size_t kFrames = 10 * kRate;
constexpr std::size_t kBlock = 1024;

const std::vector<float>& programme() {
  static const std::vector<float> s = [] {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(2 * kFrames);
    for (float& x : v) x = d(rng);
    return v;
  }();
  return s;
}

void set_rate(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate,
                                                    benchmark::Counter::kIsRate);
}

void BM_Loudness_Ours(benchmark::State& state) {
  const auto& s = programme();
  for (auto _ : state) {
    zv::dsp::LoudnessMeter m = zv::dsp::loudness_meter_new(kRate, true);
    for (std::size_t f = 0; f < kFrames; f += kBlock)
      zv::dsp::loudness_meter_push(
          m, std::span<const float>(s).subspan(2 * f, 2 * std::min(kBlock, kFrames - f)));
    benchmark::DoNotOptimize(zv::dsp::loudness_integrated(m));
    benchmark::DoNotOptimize(zv::dsp::loudness_max_true_peak(m));
  }
  set_rate(state);
}

void BM_Loudness_Ebur128(benchmark::State& state) {
  const auto& s = programme();
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    for (std::size_t f = 0; f < kFrames; f += kBlock)
      ebur128_add_frames_float(st, s.data() + 2 * f, std::min(kBlock, kFrames - f));
    double i = 0, tp0 = 0, tp1 = 0;
    ebur128_loudness_global(st, &i);
    ebur128_true_peak(st, 0, &tp0);
    ebur128_true_peak(st, 1, &tp1);
    benchmark::DoNotOptimize(i + tp0 + tp1);
    ebur128_destroy(&st);
  }
  set_rate(state);
}

BENCHMARK(BM_Loudness_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loudness_Ebur128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
