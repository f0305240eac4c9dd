// Project loudness throughput over a 5-minute project of four FLAC tracks at 48 kHz, chain on (an EQ
// band, the compressor, the limiter). Reference: the same four files decoded, summed, run through the
// same chain and into the same meter in one plain loop, the least any measurement of that mix pays.
// Goals: one pass <= 1.2x the reference; a run with a target (all four renders, the counter says)
// <= 4.2x one pass, shown beside the same four renders made alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/master/loudness_job.h"
#include "bench/sox_fixture.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-dsp/src/loudness/loudness_meter.h"
#include "zorvane-dsp/src/master/master_chain.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

constexpr std::uint32_t kRate = 48000;
constexpr int kSeconds = 300;
constexpr int kTracks = 4;

std::string track_name(int i) {
  std::string name = "t";
  name += std::to_string(i);
  name += ".flac";
  return name;
}

const fs::path& bench_dir() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / "zv-master-bench";
    fs::create_directories(d);
    for (int i = 0; i < kTracks; ++i) {
      bench::sox_tone_fixture(d / track_name(i), {kRate, kSeconds, {110 * (i + 1)}, true, -24});
    }
    return d;
  }();
  return dir;
}

dsp::Mastering chain_settings() {
  dsp::Mastering m;
  m.on = true;
  m.eq[1].on = true;
  m.eq[1].gainDb = 2.0f;
  m.compressor.on = true;
  // A low ceiling: the limiter takes part of every gain increase, so a normalisation closes in on its
  // target in shrinking steps and uses every render of its budget.
  m.limiter.ceilingDb = -12.0f;
  return m;
}

Document project() {
  Document d;
  for (int i = 0; i < kTracks; ++i) {
    Track t;
    t.id = "t" + std::to_string(i);
    t.name = t.id;
    t.source.path = (bench_dir() / track_name(i)).string();
    t.source.sampleRate = kRate;
    t.source.durationMs = kSeconds * 1000;
    t.pan = -0.6f + 0.4f * static_cast<float>(i);
    d.tracks.push_back(t);
  }
  d.mastering = chain_settings();
  return d;
}

void BM_DecodeChainMeterAlone(benchmark::State& state) {
  bench_dir();  // the files are made outside the timing
  std::vector<float> block(2 * 2048), mix(2 * 2048);
  for (auto _ : state) {
    std::vector<audio::ResampledSource> sources;
    for (int i = 0; i < kTracks; ++i) {
      auto s = audio::source_open_resampled(bench_dir() / track_name(i), kRate);
      if (!s.ok()) std::abort();
      sources.push_back(std::move(s).value());
    }
    dsp::MasterChain chain = dsp::master_chain_build(kRate, chain_settings());
    dsp::LoudnessMeter meter = dsp::loudness_meter_new(kRate, true);
    for (;;) {
      std::size_t frames = 0;
      std::fill(mix.begin(), mix.end(), 0.0f);
      for (auto& s : sources) {
        auto n = audio::source_read_resampled(s, block);
        if (!n.ok()) std::abort();
        frames = std::max(frames, n.value());
        for (std::size_t k = 0; k < 2 * n.value(); ++k) mix[k] += 0.7f * block[k];
      }
      if (frames == 0) break;
      const std::span<float> part(mix.data(), 2 * frames);
      dsp::master_chain_process(chain, part);
      dsp::loudness_meter_push(meter, part);
    }
    benchmark::DoNotOptimize(dsp::loudness_integrated(meter));
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeChainMeterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The target of the normalising runs: 8 LU above the mix's own loudness, where the limiter takes a
// growing part of each correction.
double run_target(const Document& doc) {
  static const double t = [&] {
    auto plain = master_measure_passes(bench_dir(), "bench", doc, std::nullopt, {});
    if (!plain.ok() || !plain.value().integrated) std::abort();
    const double target = *plain.value().integrated + 8.0;
    if (target < kMasterTargetMin || target > kMasterTargetMax) std::abort();
    return target;
  }();
  return t;
}

// state.range(0): 0 measures only; 1 normalises to run_target.
void BM_MeasureProject(benchmark::State& state) {
  const Document doc = project();
  std::optional<double> target;
  if (state.range(0)) target = run_target(doc);
  int checkpoints = 0;
  MasterProgress p;
  p.checkpoint = [&checkpoints]() -> AppResult<void> {
    ++checkpoints;
    return Ok{};
  };
  for (auto _ : state) {
    checkpoints = 0;
    auto r = master_measure_passes(bench_dir(), "bench", doc, target, p);
    if (!r.ok()) state.SkipWithError(r.error().code.c_str());
  }
  // One checkpoint per block: 2048 frames, the look-ahead flush aside.
  state.counters["renders"] = static_cast<double>(checkpoints) / (kSeconds * kRate / 2048.0);
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasureProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The renders of the normalising run made as separate measurements, each at the gain that run gives it
// (found once by the same decision rule): what those renders cost without the job around them. The
// limiter works harder at the higher gains, so this, not four times the plain pass, is their floor.
void BM_TheRunsRendersAlone(benchmark::State& state) {
  const Document doc = project();
  const double target = run_target(doc);
  std::vector<float> gains;
  {
    float g = 0.0f;
    for (int pass = 0;; ++pass) {
      gains.push_back(g);
      Document d = doc;
      d.mastering.gainDb = g;
      auto r = master_measure_passes(bench_dir(), "bench", d, std::nullopt, {});
      if (!r.ok()) std::abort();
      const MasterDecision next = master_decide(target, r.value().integrated, g, pass);
      if (next.next != MasterNext::Again) break;
      g = next.gain;
    }
  }
  for (auto _ : state) {
    for (float g : gains) {
      Document d = doc;
      d.mastering.gainDb = g;
      auto r = master_measure_passes(bench_dir(), "bench", d, std::nullopt, {});
      if (!r.ok()) state.SkipWithError(r.error().code.c_str());
    }
  }
  state.counters["renders"] = static_cast<double>(gains.size());
}
BENCHMARK(BM_TheRunsRendersAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
