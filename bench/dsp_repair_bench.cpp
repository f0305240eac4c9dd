// Repair speed on 10 s of generated stereo music at 44.1 kHz, with every stage on (clicks, crackle, hum
// notches, rumble, spectral noise and hiss), fed in 4096-frame blocks as the repair job does; once on clean
// audio and once with 50 clicks per second. The listening pass is measured on its own. The "realtime"
// counter is seconds of audio processed per second. There is no reference library for these algorithms:
// the figures are absolute (goals: >= 15x real time clean, >= 4x with the clicks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zorvane-dsp/src/repair/listener.h"
#include "zorvane-dsp/src/repair/processor.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 10.0;
constexpr size_t kBlock = 2 * 4096;

uint64_t lcg(uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return s >> 11;
}
float uniform(uint64_t& s) {
  return static_cast<float>(static_cast<double>(lcg(s)) / 9007199254740992.0 * 2 - 1);
}

// Chords, a bass line, a little hum and hiss; optionally clicks of 1 to 40 samples, 50 per second.
std::vector<float> programme(bool clicks) {
  const size_t frames = static_cast<size_t>(kSeconds * kRate);
  std::vector<float> s(2 * frames);
  uint64_t seed = 42;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.15 * (std::sin(2 * M_PI * 261.63 * t) + std::sin(2 * M_PI * 329.63 * t) +
                       std::sin(2 * M_PI * 392.0 * t));
    v += 0.25 * std::sin(2 * M_PI * 65.41 * t) + 0.01 * std::sin(2 * M_PI * 50.0 * t);
    s[2 * i] = static_cast<float>(v) + 0.003f * uniform(seed);
    s[2 * i + 1] = static_cast<float>(0.9 * v) + 0.003f * uniform(seed);
  }
  if (clicks) {
    const size_t count = static_cast<size_t>(50 * kSeconds);
    for (size_t k = 0; k < count; ++k) {
      const size_t at = k * (frames / count) + lcg(seed) % 500;
      const size_t width = 1 + lcg(seed) % 40;
      const size_t ch = lcg(seed) % 2;
      for (size_t w = 0; w < width && at + w < frames; ++w) s[2 * (at + w) + ch] += 0.5f * uniform(seed);
    }
  }
  return s;
}

std::vector<float> profile_of(const std::vector<float>& s) {
  zv::dsp::RepairListener ls = zv::dsp::repair_listener_new(kRate, true, std::nullopt);
  for (size_t i = 0; i < s.size(); i += kBlock)
    zv::dsp::repair_listener_push(ls, std::span(s).subspan(i, std::min(kBlock, s.size() - i)));
  return zv::dsp::repair_listener_finish(std::move(ls)).noiseProfile;
}

void run_processor(benchmark::State& state, bool clicks) {
  const std::vector<float> s = programme(clicks);
  const std::vector<float> profile = profile_of(s);
  zv::dsp::RepairStages st;
  st.humOn = true;
  st.mainsHz = 50.0f;
  st.harmonics = 8;
  st.clicks = 0.5f;
  st.crackle = 0.5f;
  st.rumbleOn = true;
  st.cutoffHz = 40.0f;
  st.noiseReductionDb = 12.0f;
  st.hissReductionDb = 12.0f;
  st.fromHz = 6000.0f;
  std::vector<float> repaired, removed;
  repaired.reserve(s.size());
  removed.reserve(s.size());
  for (auto _ : state) {
    auto rp = zv::dsp::repair_processor_new(kRate, st, profile);
    repaired.clear();
    removed.clear();
    for (size_t i = 0; i < s.size(); i += kBlock)
      zv::dsp::repair_processor_process(*rp, std::span(s).subspan(i, std::min(kBlock, s.size() - i)),
                                        repaired, removed);
    zv::dsp::repair_processor_flush(*rp, repaired, removed);
    auto stats = zv::dsp::repair_processor_finish(*rp);
    benchmark::DoNotOptimize(stats);
  }
  state.counters["realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RepairProcessorClean(benchmark::State& state) {
  run_processor(state, false);
}
void BM_RepairProcessorClicks(benchmark::State& state) {
  run_processor(state, true);
}

void BM_RepairListener(benchmark::State& state) {
  const std::vector<float> s = programme(false);
  for (auto _ : state) {
    auto p = profile_of(s);
    benchmark::DoNotOptimize(p);
  }
  state.counters["realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RepairProcessorClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairProcessorClicks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairListener)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
