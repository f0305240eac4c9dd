// Offline render throughput: a 4-track, 180 s project at 48 kHz mixed in bypass with mastering off and
// written as dithered 16-bit (counter: times real time), beside decoding the same four files alone; and
// the 16-bit dither encoder (counter: MB/s of output) beside libswresample's triangular-dither conversion.
// Reference: decoding alone is the floor any render of those files pays, and libswresample is a
// maintained encoder doing the same float-to-dithered-16-bit job; goals: >= 200x real time, >= 150 MB/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "bench/sox_fixture.h"
#include "zorvane-audio/src/render/render.h"
#include "zorvane-audio/src/source/resampled_source.h"

namespace {

using namespace zv::audio;

constexpr uint32_t kRate = 48000;
constexpr int kSeconds = 180;
constexpr int kTracks = 4;

// Built by appending: GCC 12 reports a false -Wrestrict on chained string concatenation at -O3.
std::string track_name(int i) {
  std::string name = "t";
  name += std::to_string(i);
  name += ".wav";
  return name;
}

const std::filesystem::path& bench_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "zv-render-bench";
    std::filesystem::create_directories(d);
    for (int i = 0; i < kTracks; ++i) {
      zv::bench::sox_tone_fixture(d / track_name(i), {kRate, kSeconds, {110 * (i + 1)}, false, -12});
    }
    return d;
  }();
  return dir;
}

RenderInput project() {
  RenderInput in;
  in.rate = kRate;
  for (int i = 0; i < kTracks; ++i)
    in.tracks.push_back({bench_dir() / track_name(i), 0.7f, -0.6f + 0.4f * i, false, false});
  return in;
}

void BM_RenderMix4x180sPcm16(benchmark::State& state) {
  const RenderInput in = project();
  const auto dest = bench_dir() / "mix.wav";
  for (auto _ : state) {
    auto r = render_project_mix(in, ExportFormat::Pcm16, dest, {});
    if (!r.ok()) state.SkipWithError(r.error().code.c_str());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderMix4x180sPcm16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the render: the four files decoded alone.
void BM_DecodeOnly4x180s(benchmark::State& state) {
  const RenderInput in = project();
  std::vector<float> block(2 * 2048);
  for (auto _ : state) {
    for (const auto& t : in.tracks) {
      auto src = source_open_resampled(t.path, kRate);
      if (!src.ok()) state.SkipWithError(src.error().code.c_str());
      while (src.ok()) {
        auto n = source_read_resampled(src.value(), block);
        if (!n.ok() || n.value() == 0) break;
      }
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOnly4x180s)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<float> signal(std::size_t samples) {
  std::vector<float> s(samples);
  for (std::size_t i = 0; i < samples; ++i) s[i] = 0.8f * static_cast<float>(std::sin(0.001 * i));
  return s;
}

constexpr std::size_t kSamples = 1 << 20;

void BM_DitherEncodePcm16(benchmark::State& state) {
  const auto in = signal(kSamples);
  std::vector<uint8_t> out(2 * kSamples);
  for (auto _ : state) {
    uint32_t dither = kDitherSeed;
    encode_samples(ExportFormat::Pcm16, in, dither, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB_per_s"] = benchmark::Counter(
      2.0 * kSamples * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DitherEncodePcm16);

void BM_SwresampleTriangularS16(benchmark::State& state) {
  const auto in = signal(kSamples);
  std::vector<uint8_t> out(2 * kSamples);
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kRate, &stereo, AV_SAMPLE_FMT_FLT, kRate, 0, nullptr);
  av_opt_set_int(swr, "dither_method", SWR_DITHER_TRIANGULAR, 0);
  if (swr_init(swr) < 0) {
    state.SkipWithError("swr_init");
    return;
  }
  for (auto _ : state) {
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in.data())};
    uint8_t* dst[1] = {out.data()};
    swr_convert(swr, dst, kSamples / 2, src, kSamples / 2);
    benchmark::DoNotOptimize(out.data());
  }
  swr_free(&swr);
  state.counters["MB_per_s"] = benchmark::Counter(
      2.0 * kSamples * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwresampleTriangularS16);

}  // namespace

BENCHMARK_MAIN();
