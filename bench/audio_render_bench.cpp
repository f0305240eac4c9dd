// Offline render throughput: a 4-track, 180 s project (two MP3 and two 16-bit FLAC files of the music-like
// signal at 44.1 kHz) mixed at 48 kHz in bypass with mastering off and written as dithered 16-bit
// (counter: times real time), beside decoding and resampling the same four files alone; and the 16-bit
// dither encoder (counter: MB/s of output; the one the processor gets, then each instruction-set path)
// beside libswresample's triangular-dither conversion, timed after its first call (which prepares the
// noise it then reuses).
// Reference: decoding and resampling alone is the floor any render of those files pays, so the render
// is judged by its time against that floor; libswresample is a maintained encoder doing the same
// float-to-dithered-16-bit job (goal: at most 1.5x its time, so at least two thirds of its MB/s).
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

#include "bench/music_signal.h"
#include "zorvane-audio/src/render/pcm16_dither_paths.h"
#include "zorvane-audio/src/render/render.h"
#include "zorvane-audio/src/source/resampled_source.h"

namespace {

using namespace zv::audio;

constexpr uint32_t kRate = 48000;
constexpr int kSeconds = 180;
constexpr int kTracks = 4;

// Track i: MP3 for even i, FLAC for odd, each with its own noise.
const std::vector<std::filesystem::path>& tracks() {
  static const std::vector<std::filesystem::path> paths = [] {
    const auto dir = std::filesystem::temp_directory_path() / "zv-render-bench";
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < kTracks; ++i) {
      const bool mp3 = i % 2 == 0;
      std::string name = "music-v1-";  // appended: GCC 12 warns falsely on chained concatenation
      name += std::to_string(i);
      name += mp3 ? ".mp3" : ".flac";
      out.push_back(zv::bench::music_fixture(dir / name, {mp3 ? "mp3" : "flac", mp3 ? "" : "s16", kSeconds},
                                             mp3 ? "-c:a libmp3lame -b:a 192k" : "-c:a flac -sample_fmt s16",
                                             static_cast<uint32_t>(i + 1)));
    }
    return out;
  }();
  return paths;
}

RenderInput project() {
  RenderInput in;
  in.rate = kRate;
  for (int i = 0; i < kTracks; ++i) in.tracks.push_back({tracks()[i], 0.7f, -0.6f + 0.4f * i, false, false});
  return in;
}

void BM_RenderMix4x180sPcm16(benchmark::State& state) {
  const RenderInput in = project();
  const auto dest = tracks()[0].parent_path() / "mix.wav";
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

// Arg: the path (0 scalar, 1 AVX2, 2 AVX-512).
void BM_DitherEncodePcm16Path(benchmark::State& state) {
  const auto path = static_cast<Pcm16DitherPath>(state.range(0));
  const auto in = signal(kSamples);
  std::vector<uint8_t> out(2 * kSamples);
  for (auto _ : state) {
    uint32_t dither = kDitherSeed;
    if (!pcm16_dither_encode_on(path, in, dither, out.data())) {
      state.SkipWithError("not on this processor");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB_per_s"] = benchmark::Counter(
      2.0 * kSamples * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DitherEncodePcm16Path)->ArgName("path")->DenseRange(0, 2);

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
  const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in.data())};
  uint8_t* dst[1] = {out.data()};
  swr_convert(swr, dst, kSamples / 2, src, kSamples / 2);  // prepares its noise
  for (auto _ : state) {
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
