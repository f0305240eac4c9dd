// One output block of the live mixer (16 tracks, metronome, whole master chain on) timed block by block;
// the counters give the mean and the 99.9th percentile as a fraction of the 256-frame period at 48 kHz.
// Baseline: the master chain alone, the one stage of the mixer that costs most, so what the mixer adds
// around it shows. Its dynamics stages work by level, so "x_chain" (mixer time / chain time) times a
// chain of its own, between the mixer's blocks, on the very bus the mixer's chain is fed: 16 tracks
// summed by a second mixer without mastering, read out at 1/64 volume (no clamp) and scaled back, which
// is exact (its bypassed chain keeps the look-ahead, so that bus arrives 160 frames later: the same
// signal; with the metronome off, both chains give the same output once aligned). BM_MasterChainAlone
// gives the chain on one track's noise beside it. Goals: x_chain <= 1.3, mean <= 1 % of the period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "zorvane-audio/src/mixer/mixer.h"

namespace {

using namespace zv::audio;

constexpr uint32_t kRate = 48000;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kTracks = 16;
constexpr double kPeriodNs = kBlock * 1e9 / kRate;

zv::dsp::Mastering every_stage_on() {
  zv::dsp::Mastering m;
  m.on = true;
  for (auto& b : m.eq) {
    b.on = true;
    b.gainDb = 3.0f;
  }
  m.compressor.on = m.saturation.on = m.delay.on = m.reverb.on = m.limiter.on = true;
  m.width = 1.3f;
  return m;
}

void report(benchmark::State& state, std::vector<double>& ns) {
  if (ns.empty()) return;
  double sum = 0;
  for (double v : ns) sum += v;
  std::sort(ns.begin(), ns.end());
  state.counters["mean_of_period"] = sum / ns.size() / kPeriodNs;
  state.counters["p999_of_period"] = ns[std::min(ns.size() - 1, ns.size() * 999 / 1000)] / kPeriodNs;
}

// A mixer playing 16 tracks of `source`, panned apart, with the metronome on and, if `mastering`, every
// stage of the master chain.
struct Rig {
  explicit Rig(bool mastering, float volume)
      : shared(engine_shared_defaults()),
        orders(std::make_shared<MixerOrderRing>(kOrderRingSlots)),
        returns(std::make_shared<PlaySetRing>(kReturnRingSlots)),
        mixer(kRate, shared, orders, returns) {
    shared->volume.store(volume);
    std::uint64_t g = 0;
    if (mastering)
      orders->push(MixerOrder{g++, order::Mastering{zv::dsp::mastering_sanitize(every_stage_on())}});
    if (mastering) orders->push(MixerOrder{g++, order::MetronomeStart{}});
    orders->push(MixerOrder{g++, order::Transport{true}});
    auto* s = new PlaySet();
    s->status = std::make_shared<StreamStatus>();
    for (std::size_t i = 0; i < kTracks; ++i) {
      TrackSlot t{std::make_shared<SpscRing<float>>(4 * kBlock), std::make_shared<TrackMix>(), {}, {}};
      t.mix->pan.store(static_cast<float>(i) / kTracks - 0.5f);
      rings.push_back(t.ring);
      s->tracks.push_back(std::move(t));
    }
    orders->push(MixerOrder{g++, order::Position{s}});
  }
  void feed(const std::vector<float>& source) {
    for (auto& r : rings) r->push_some(source.data(), std::min(source.size(), r->free_space()));
  }
  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<MixerOrderRing> orders;
  std::shared_ptr<PlaySetRing> returns;
  Mixer mixer;
  std::vector<std::shared_ptr<SpscRing<float>>> rings;
};

void BM_Mixer16Tracks(benchmark::State& state) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> source(2 * kBlock);
  for (float& x : source) x = d(rng);
  constexpr float kDryVolume = 1.0f / 64.0f;  // a power of two: scaling back is exact
  Rig wet(true, 1.0f), dry(false, kDryVolume);

  auto chain = zv::dsp::master_chain_build(kRate, every_stage_on());
  std::vector<float> block(2 * kBlock);
  double mixer_ns = 0, chain_ns = 0;

  std::vector<float> out(2 * kBlock);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    wet.feed(source);
    dry.feed(source);
    const auto t0 = std::chrono::steady_clock::now();
    wet.mixer.render(out.data(), out.size());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out.data());
    dry.mixer.render(block.data(), block.size());
    for (float& x : block) x /= kDryVolume;
    const auto c0 = std::chrono::steady_clock::now();
    zv::dsp::master_chain_process(chain, std::span<float>(block));
    const auto c1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(block.data());
    const double e = std::chrono::duration<double, std::nano>(t1 - t0).count();
    mixer_ns += e;
    chain_ns += std::chrono::duration<double, std::nano>(c1 - c0).count();
    state.SetIterationTime(e * 1e-9);
    if (ns.size() < ns.capacity()) ns.push_back(e);
  }
  report(state, ns);
  if (chain_ns > 0) state.counters["x_chain"] = mixer_ns / chain_ns;
}

void BM_MasterChainAlone(benchmark::State& state) {
  auto chain = zv::dsp::master_chain_build(kRate, every_stage_on());
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> source(2 * kBlock);
  for (float& x : source) x = d(rng);
  std::vector<float> block(2 * kBlock);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    // Fresh input each block, as the mixer gives it: the chain's own output fed back would decay and
    // let the dynamics stages settle on a level no song holds.
    std::copy(source.begin(), source.end(), block.begin());
    const auto t0 = std::chrono::steady_clock::now();
    zv::dsp::master_chain_process(chain, std::span<float>(block));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(block.data());
    const double e = std::chrono::duration<double, std::nano>(t1 - t0).count();
    state.SetIterationTime(e * 1e-9);
    if (ns.size() < ns.capacity()) ns.push_back(e);
  }
  report(state, ns);
}

BENCHMARK(BM_Mixer16Tracks)->UseManualTime();
BENCHMARK(BM_MasterChainAlone)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
