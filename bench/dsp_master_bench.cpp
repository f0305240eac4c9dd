// Master chain throughput at 48 kHz in device-sized blocks of 512 frames, with every stage on and with
// the chain off, reported as a real-time factor, each block given fresh input. No reference library
// builds this chain: the goals are absolute, >= 150x real time all on and >= 2000x off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "zorvane-dsp/src/master/master_chain.h"

namespace {

constexpr unsigned kRate = 48000;
constexpr std::size_t kFrames = 2 * kRate;
constexpr std::size_t kBlock = 512;

zv::dsp::Mastering every_stage_on() {
  zv::dsp::Mastering m;
  m.on = true;
  for (auto& b : m.eq) {
    b.on = true;
    b.gainDb = 3.0f;
  }
  m.compressor.on = true;
  m.saturation.on = true;
  m.width = 1.3f;
  m.delay.on = true;
  m.reverb.on = true;
  m.gainDb = 2.0f;
  m.limiter.on = true;
  return m;
}

void run(benchmark::State& state, const zv::dsp::Mastering& settings) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-0.9f, 0.9f);
  std::vector<float> source(2 * kFrames);
  for (float& x : source) x = d(rng);
  std::vector<float> buf(source);
  zv::dsp::MasterChain chain = zv::dsp::master_chain_build(kRate, settings);
  for (auto _ : state) {
    state.PauseTiming();
    buf = source;
    state.ResumeTiming();
    for (std::size_t f = 0; f < kFrames; f += kBlock)
      zv::dsp::master_chain_process(chain,
                                    std::span<float>(buf).subspan(2 * f, 2 * std::min(kBlock, kFrames - f)));
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate,
                                                    benchmark::Counter::kIsRate);
}

void BM_MasterChain_AllOn(benchmark::State& state) {
  run(state, every_stage_on());
}
void BM_MasterChain_Off(benchmark::State& state) {
  run(state, zv::dsp::Mastering{});
}

BENCHMARK(BM_MasterChain_AllOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterChain_Off)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
