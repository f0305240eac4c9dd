// Decoding against a bare libavcodec loop, the resampled reader against libsoxr fed the same decoded
// blocks, and one stretched stereo track against Rubber Band driven directly. Fixtures (5 minutes) are
// made once with ffmpeg in a temporary folder.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-stretch/src/lib/stretcher.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::audio;

const fs::path& dir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / "zv-audio-source-bench";
    fs::create_directories(p);
    return p;
  }();
  return d;
}

fs::path fixture(const std::string& name, const std::string& args) {
  const fs::path out = dir() / name;
  if (!fs::exists(out)) {
    const std::string cmd =
        "ffmpeg -nostdin -y -v error -f lavfi -i "
        "'sine=frequency=220:duration=300,aformat=channel_layouts=stereo'"
        " -f lavfi -i 'anoisesrc=duration=300:amplitude=0.1' -filter_complex amix=inputs=2 -ar 44100 " +
        args + " '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return out;
}

const char* const kArgs[] = {"-c:a libmp3lame -b:a 192k", "-c:a aac -b:a 192k", "-c:a flac"};
const char* const kNames[] = {"long.mp3", "long.m4a", "long.flac"};

void BM_SourceDecode(benchmark::State& state) {
  const auto path = fixture(kNames[state.range(0)], kArgs[state.range(0)]);
  std::vector<float> block;
  std::size_t frames = 0;
  for (auto _ : state) {
    auto src = source_open(path);
    if (!src.ok()) state.SkipWithError("open");
    frames = 0;
    for (;;) {
      block.clear();
      auto r = source_read_block(src.value(), block);
      if (!r.ok() || !r.value()) break;
      frames += block.size() / 2;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// The same file through libavformat and libavcodec with nothing around them: open, find the stream, decode
// every packet, touch the samples.
void BM_BareLibav(benchmark::State& state) {
  const auto path = fixture(kNames[state.range(0)], kArgs[state.range(0)]);
  std::size_t frames = 0;
  for (auto _ : state) {
    AVFormatContext* fmt = nullptr;
    avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(fmt, nullptr);
    const int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[idx]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[idx]->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    frames = 0;
    float sink = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == idx && avcodec_send_packet(dec, pkt) >= 0) {
        while (avcodec_receive_frame(dec, frame) >= 0) {
          frames += static_cast<std::size_t>(frame->nb_samples);
          sink += reinterpret_cast<const float*>(frame->extended_data[0])[0];
        }
      }
      av_packet_unref(pkt);
    }
    benchmark::DoNotOptimize(sink);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ResampledSource(benchmark::State& state) {
  const auto path = fixture("long.wav", "-c:a pcm_s16le");
  std::vector<float> area(8192);
  for (auto _ : state) {
    auto r = source_open_resampled(path, 48000);
    std::size_t total = 0;
    for (;;) {
      auto got = source_read_resampled(r.value(), area);
      total += got.value();
      if (got.value() < area.size() / 2) break;
    }
    benchmark::DoNotOptimize(total);
  }
}

// libsoxr fed the same decoded blocks in the same 1024-frame chunks, its output simply collected.
void BM_SoxrDirect(benchmark::State& state) {
  const auto path = fixture("long.wav", "-c:a pcm_s16le");
  std::vector<float> input, out(2 * 4096);
  for (auto _ : state) {
    auto src = source_open(path);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_t s = soxr_create(44100, 48000, 2, nullptr, &io, &q, &rt);
    std::size_t total = 0, read = 0;
    input.clear();
    bool more = true;
    while (more || read < input.size()) {
      while (more && input.size() - read < 2048) {
        if (read > 0) {
          input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(read));
          read = 0;
        }
        more = source_read_block(src.value(), input).value();
      }
      const std::size_t k = std::min<std::size_t>(1024, (input.size() - read) / 2);
      std::size_t idone = 0, odone = 0;
      soxr_process(s, input.data() + read, k, &idone, out.data(), out.size() / 2, &odone);
      read += 2 * idone;
      total += odone;
      if (k == 0) break;
    }
    std::size_t odone = 0;
    do {
      soxr_process(s, nullptr, 0, nullptr, out.data(), out.size() / 2, &odone);
      total += odone;
    } while (odone > 0);
    soxr_delete(s);
    benchmark::DoNotOptimize(total);
  }
}

constexpr std::size_t kStretchSeconds = 10;

void BM_Stretcher(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0)) / 100.0;
  const float pitch = static_cast<float>(state.range(1));
  std::vector<float> in(2 * 48000 * kStretchSeconds);
  for (std::size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = in[2 * i + 1] = 0.3f * std::sin(0.03f * i) + 0.1f * std::sin(0.31f * i);
  const std::size_t block = std::max<std::size_t>(64, static_cast<std::size_t>(2048 * speed));
  std::vector<float> out(2 * 4200);
  for (auto _ : state) {
    Stretcher st(2, 48000);
    st.set_pitch(pitch);
    st.seek({}, speed);
    std::size_t t = 0;
    while (t + block <= in.size() / 2) {
      const auto a = static_cast<std::size_t>(std::floor((t + block) / speed) - std::floor(t / speed));
      st.process(std::span<const float>(in.data() + 2 * t, 2 * block), std::span<float>(out.data(), 2 * a));
      t += block;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kStretchSeconds / speed, benchmark::Counter::kIsIterationInvariantRate);
}

// Rubber Band with the same options, fed and drained directly (no FIFO, no exact counts).
void BM_RubberBandDirect(benchmark::State& state) {
  using RubberBand::RubberBandStretcher;
  const double speed = static_cast<double>(state.range(0)) / 100.0;
  const float pitch = static_cast<float>(state.range(1));
  std::vector<float> l(48000 * kStretchSeconds), r(48000 * kStretchSeconds);
  for (std::size_t i = 0; i < l.size(); ++i)
    l[i] = r[i] = 0.3f * std::sin(0.03f * i) + 0.1f * std::sin(0.31f * i);
  std::vector<float> ol(8192), orr(8192);
  for (auto _ : state) {
    RubberBandStretcher rb(
        48000, 2,
        RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
            RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionWindowShort);
    rb.setTimeRatio(1.0 / speed);
    rb.setPitchScale(std::pow(2.0, pitch / 12.0));
    const std::size_t piece = 1440;
    for (std::size_t t = 0; t + piece <= l.size(); t += piece) {
      const float* in[2] = {l.data() + t, r.data() + t};
      rb.process(in, piece, false);
      float* out[2] = {ol.data(), orr.data()};
      while (rb.available() > 0) rb.retrieve(out, std::min<std::size_t>(rb.available(), ol.size()));
    }
    benchmark::DoNotOptimize(ol.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kStretchSeconds / speed, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_SourceDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibav)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampledSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxrDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stretcher)->Args({100, 1})->Args({80, 0})->Args({150, -3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RubberBandDirect)->Args({100, 1})->Args({80, 0})->Args({150, -3})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
