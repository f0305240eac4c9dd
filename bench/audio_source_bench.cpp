// Decoding, the resampled reader and one stretched stereo track, each beside the library it wraps called
// directly on the same audio. Fixtures: 180 s of a music-like stereo 44.1 kHz signal as MP3, AAC (m4a),
// 16-bit FLAC and 16-bit WAV, made once with ffmpeg in a temporary folder and reused only while ffprobe
// finds them as made. Goals: decoding <= 1.15x the bare loop for each format, the resampled reader <=
// 1.1x bare libsoxr, the stretcher <= 1.1x bare Rubber Band with its options and >= 30x real time.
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
#include <memory>
#include <string>
#include <vector>

#include "bench/music_signal.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-stretch/src/lib/stretcher.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::audio;
using RubberBand::RubberBandStretcher;

constexpr double kFixtureSeconds = 180;

const fs::path& dir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / "zv-audio-source-bench";
    fs::create_directories(p);
    return p;
  }();
  return d;
}

struct Format {
  const char* name;
  const char* ffmpeg_args;
  zv::bench::FixtureFormat probe;
};
const Format kFormats[] = {
    {"music-v1.mp3", "-c:a libmp3lame -b:a 192k", {"mp3", "", kFixtureSeconds}},
    {"music-v1.m4a", "-c:a aac -b:a 192k", {"aac", "", kFixtureSeconds}},
    {"music-v1.flac", "-c:a flac -sample_fmt s16", {"flac", "s16", kFixtureSeconds}},
    {"music-v1.wav", "-c:a pcm_s16le", {"pcm_s16le", "s16", kFixtureSeconds}},
};
constexpr int kWav = 3;

fs::path fixture(int format) {
  const Format& f = kFormats[format];
  const fs::path out = dir() / f.name;
  if (!zv::bench::fixture_matches(out, f.probe)) {
    static const std::vector<float> music = zv::bench::music_signal(kFixtureSeconds, 44100);
    if (!zv::bench::encode_fixture(out, music, f.ffmpeg_args) || !zv::bench::fixture_matches(out, f.probe))
      std::abort();
  }
  return out;
}

void BM_SourceDecode(benchmark::State& state) {
  const auto path = fixture(static_cast<int>(state.range(0)));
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

// Reference for decoding: the same file through libavformat and libavcodec with nothing around them
// (open, find the stream, decode every packet, touch the samples): the least any decoder built on them
// can do, without our stereo interleaving, timestamps or error handling.
void BM_BareLibav(benchmark::State& state) {
  const auto path = fixture(static_cast<int>(state.range(0)));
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
          sink += static_cast<float>(frame->extended_data[0][0]);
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
  const auto path = fixture(kWav);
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

// Reference for the resampled reader: libsoxr with the reader's quality fed the same decoded blocks in
// the same 1024-frame chunks, its output simply collected (no alignment, no exact length).
void BM_SoxrDirect(benchmark::State& state) {
  const auto path = fixture(kWav);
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

// Stretch: 10 s of the music signal at 48 kHz, one stereo track, output seconds per CPU second. Arguments:
// speed x 100, semitones.
constexpr double kStretchRate = 48000;
constexpr double kStretchSeconds = 10;

const std::vector<float>& stretch_input() {
  static const std::vector<float> v = zv::bench::music_signal(kStretchSeconds, kStretchRate, 7);
  return v;
}

struct Planar {
  std::vector<float> l, r;
};
const Planar& stretch_input_planar() {
  static const Planar p = [] {
    const auto& in = stretch_input();
    Planar out{std::vector<float>(in.size() / 2), std::vector<float>(in.size() / 2)};
    for (std::size_t i = 0; i < out.l.size(); ++i) {
      out.l[i] = in[2 * i];
      out.r[i] = in[2 * i + 1];
    }
    return out;
  }();
  return p;
}

void stretch_counters(benchmark::State& state, double speed) {
  state.counters["x_realtime"] =
      benchmark::Counter(kStretchSeconds / speed, benchmark::Counter::kIsIterationInvariantRate);
}

// The project: a Stretcher driven as the engine's stretched reader drives it, max(64, floor(2048 x speed))
// input frames per block and exactly the output frames they stand for.
void BM_Stretcher(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0)) / 100.0;
  const auto pitch = static_cast<float>(state.range(1));
  const auto& in = stretch_input();
  const std::size_t block = std::max<std::size_t>(64, static_cast<std::size_t>(2048 * speed));
  std::vector<float> out(2 * 4200);
  for (auto _ : state) {
    auto made = Stretcher::create(2, static_cast<std::uint32_t>(kStretchRate));
    if (!made || !made->set_pitch(pitch) || !made->seek({}, speed)) {
      state.SkipWithError("stretcher");
      return;
    }
    Stretcher& st = *made;
    for (std::size_t t = 0; t + block <= in.size() / 2; t += block) {
      const auto a = static_cast<std::size_t>(std::floor((t + block) / speed) - std::floor(t / speed));
      benchmark::DoNotOptimize(st.process(std::span<const float>(in.data() + 2 * t, 2 * block),
                                          std::span<float>(out.data(), 2 * a)));
    }
    benchmark::DoNotOptimize(out.data());
  }
  stretch_counters(state, speed);
}

struct SoxrDeleter {
  void operator()(soxr* s) const { soxr_delete(s); }
};

// Rubber Band as the stretcher makes it: R3, short window, fast pitch option, the stretcher's largest
// piece, at a time ratio.
std::unique_ptr<RubberBandStretcher> project_rubber_band(double time_ratio) {
  auto rb = std::make_unique<RubberBandStretcher>(
      static_cast<std::size_t>(kStretchRate), 2,
      RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
          RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionPitchHighSpeed);
  rb->setMaxProcessSize(static_cast<std::size_t>(kStretchRate * 0.12));
  rb->setTimeRatio(time_ratio);
  return rb;
}

// Reference for the wrapper's cost: the libraries the stretcher wraps, with its options, called directly
// on planar input. Rubber Band R3 with the short window and fast pitch option stretches by the time ratio
// times the pitch scale, and libsoxr at the same quality and block sizes resamples by the pitch scale,
// ahead of Rubber Band going up and after it going down, as the wrapper places it; input goes in the same
// 30 ms pieces, output is drained as it comes (no FIFO, no exact counts, no interleaving).
void BM_RubberBandSameOptions(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0)) / 100.0;
  const double scale = std::pow(2.0, static_cast<double>(state.range(1)) / 12.0);
  const Planar& in = stretch_input_planar();
  const std::size_t piece = static_cast<std::size_t>(kStretchRate * 0.03);
  std::vector<float> ol(16384), orr(16384), rl(32768), rr(32768);
  for (auto _ : state) {
    const auto owner = project_rubber_band(scale / speed);
    RubberBandStretcher& rb = *owner;
    std::unique_ptr<soxr, SoxrDeleter> rs;
    if (scale != 1.0) {
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
      const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      soxr_runtime_spec_t rt = soxr_runtime_spec(1);
      rt.log2_min_dft_size = 8;
      rt.log2_large_dft_size = 10;
      rs.reset(soxr_create(kStretchRate * scale, kStretchRate, 2, nullptr, &io, &q, &rt));
    }
    const bool first = scale > 1.0;
    float* outs[2] = {ol.data(), orr.data()};
    float* res[2] = {rl.data(), rr.data()};
    const auto drain = [&] {
      while (rb.available() > 0) {
        const std::size_t n = rb.retrieve(outs, std::min<std::size_t>(rb.available(), ol.size()));
        if (rs && !first) {
          const float* ins[2] = {ol.data(), orr.data()};
          std::size_t idone = 0, odone = 0;
          soxr_process(rs.get(), ins, n, &idone, res, rl.size(), &odone);
        }
      }
    };
    for (std::size_t t = 0; t + piece <= in.l.size(); t += piece) {
      const float* ins[2] = {in.l.data() + t, in.r.data() + t};
      if (rs && first) {
        std::size_t idone = 0, odone = 0;
        soxr_process(rs.get(), ins, piece, &idone, res, rl.size(), &odone);
        const float* resampled[2] = {rl.data(), rr.data()};
        if (odone > 0) rb.process(resampled, odone, false);
      } else {
        rb.process(ins, piece, false);
      }
      drain();
    }
    benchmark::DoNotOptimize(ol.data());
    benchmark::DoNotOptimize(rl.data());
  }
  stretch_counters(state, speed);
}

// Reference for the design's gain: Rubber Band doing the whole job itself, time ratio and pitch scale,
// with its fast pitch option (its fastest transposition), fed and drained the same way.
void BM_RubberBandOwnPitch(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0)) / 100.0;
  const double scale = std::pow(2.0, static_cast<double>(state.range(1)) / 12.0);
  const Planar& in = stretch_input_planar();
  const std::size_t piece = static_cast<std::size_t>(kStretchRate * 0.03);
  std::vector<float> ol(16384), orr(16384);
  for (auto _ : state) {
    const auto owner = project_rubber_band(1.0 / speed);
    RubberBandStretcher& rb = *owner;
    rb.setPitchScale(scale);
    float* outs[2] = {ol.data(), orr.data()};
    for (std::size_t t = 0; t + piece <= in.l.size(); t += piece) {
      const float* ins[2] = {in.l.data() + t, in.r.data() + t};
      rb.process(ins, piece, false);
      while (rb.available() > 0) rb.retrieve(outs, std::min<std::size_t>(rb.available(), ol.size()));
    }
    benchmark::DoNotOptimize(ol.data());
  }
  stretch_counters(state, speed);
}

void stretch_cases(benchmark::internal::Benchmark* b) {
  for (int speed : {50, 80, 125, 200})
    for (int semitones : {-5, 0, 7}) b->Args({speed, semitones});
  b->ArgNames({"speed", "st"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_SourceDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibav)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampledSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxrDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stretcher)->Apply(stretch_cases);
BENCHMARK(BM_RubberBandSameOptions)->Apply(stretch_cases);
BENCHMARK(BM_RubberBandOwnPitch)->Apply(stretch_cases);

BENCHMARK_MAIN();
