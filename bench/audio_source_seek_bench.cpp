// Seeking in a two-hour MP3 (128 kb/s, some 115 MB and 275,000 packets), made at run time from a minute of
// the music signal repeated: the first seek of an opened source, near the file's end, and later seeks of
// the same source back and forth, each with the first block at the target. Beside them the reference, a
// plain FFmpeg seek on its own index and a decode up to the target. Goal: any seek after the first within
// 100 ms.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/music_signal.h"
#include "zorvane-audio/src/source/audio_source.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::audio;

constexpr double kSeconds = 7200;
constexpr std::uint64_t kFrames = static_cast<std::uint64_t>(kSeconds * 44100);

// Whether the file opens as an MP3 of two hours: each copy of the minute keeps its encoder's padding, so a
// little more.
bool two_hours(const fs::path& file) {
  if (!fs::exists(file)) return false;
  auto src = source_open(file);
  const auto frames = src.ok() ? src.value().description().frames : std::nullopt;
  return src.ok() && src.value().description().codec == "mp3" && frames && *frames >= kFrames &&
         *frames < kFrames + 10 * 44100;
}

const fs::path& long_mp3() {
  static const fs::path file = [] {
    const fs::path dir = fs::temp_directory_path() / "zv-audio-seek-bench";
    fs::create_directories(dir);
    const fs::path out = dir / "music-2h-v1.mp3";
    if (!two_hours(out)) {
      const fs::path minute =
          zv::bench::music_fixture(dir / "music-1min-v1.mp3", {"mp3", "", 60}, "-c:a libmp3lame -b:a 128k");
      const std::string cmd = "ffmpeg -nostdin -y -v error -stream_loop 119 -i '" + minute.string() +
                              "' -c copy '" + out.string() + "'";
      if (std::system(cmd.c_str()) != 0 || !two_hours(out)) std::abort();
    }
    return out;
  }();
  return file;
}

// The first seek goes near the end; the later ones jump back and forth over the whole file.
constexpr std::uint64_t kFirst = kFrames / 100 * 99;
const std::vector<std::uint64_t>& later_targets() {
  static const std::vector<std::uint64_t> t = [] {
    std::vector<std::uint64_t> v;
    for (const double f : {0.92, 0.13, 0.55, 0.004, 0.9995, 0.31, 0.77, 0.45})
      v.push_back(static_cast<std::uint64_t>(f * kFrames));
    return v;
  }();
  return t;
}

// The slowest of the later seeks: the goal holds for each one, not on average.
using Clock = std::chrono::steady_clock;
struct Worst {
  Clock::duration longest{};
  void note(Clock::time_point from) { longest = std::max(longest, Clock::now() - from); }
  void report(benchmark::State& state) const {
    state.counters["worst_ms"] = std::chrono::duration<double, std::milli>(longest).count();
  }
};

void seek_and_read(benchmark::State& state, AudioSource& src, std::uint64_t at, std::vector<float>& block) {
  block.clear();
  if (!source_seek(src, at).ok() || !source_read_block(src, block).ok() || block.empty())
    state.SkipWithError("seek");
}

void BM_SourceFirstSeek(benchmark::State& state) {
  std::vector<float> block;
  for (auto _ : state) {
    state.PauseTiming();
    auto src = std::make_unique<AudioResult<AudioSource>>(source_open(long_mp3()));
    if (!src->ok()) state.SkipWithError("open");
    state.ResumeTiming();
    seek_and_read(state, src->value(), kFirst, block);
    state.PauseTiming();
    src.reset();
    state.ResumeTiming();
  }
}

void BM_SourceLaterSeeks(benchmark::State& state) {
  auto src = source_open(long_mp3());
  if (!src.ok()) state.SkipWithError("open");
  std::vector<float> block;
  seek_and_read(state, src.value(), kFirst, block);
  std::size_t i = 0;
  Worst worst;
  for (auto _ : state) {
    const auto from = Clock::now();
    seek_and_read(state, src.value(), later_targets()[i++ % later_targets().size()], block);
    worst.note(from);
  }
  worst.report(state);
}

// The reference: FFmpeg over its own file access, seeking with its generic index (which it fills with the
// packets it reads, so the first seek reads up to the target) and decoding up to the target frame, without
// our pre-roll or frame-exact cut.
struct Plain {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  explicit Plain(const fs::path& path) {
    avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[0]->codecpar);
    avcodec_open2(dec, codec, nullptr);
  }
  ~Plain() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
  bool seek(std::uint64_t at) {
    const AVStream* s = fmt->streams[0];
    const std::int64_t ts = av_rescale_q(static_cast<std::int64_t>(at), AVRational{1, 44100}, s->time_base);
    if (avformat_seek_file(fmt, 0, std::numeric_limits<std::int64_t>::min(), ts, ts, 0) < 0) return false;
    avcodec_flush_buffers(dec);
    while (av_read_frame(fmt, pkt) >= 0) {
      const bool sent = avcodec_send_packet(dec, pkt) >= 0;
      av_packet_unref(pkt);
      while (sent && avcodec_receive_frame(dec, frame) >= 0) {
        const std::int64_t end =
            av_rescale_q(frame->best_effort_timestamp, s->time_base, AVRational{1, 44100}) +
            frame->nb_samples;
        av_frame_unref(frame);
        if (end > static_cast<std::int64_t>(at)) return true;
      }
    }
    return false;
  }
};

void BM_LibavFirstSeek(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto plain = std::make_unique<Plain>(long_mp3());
    state.ResumeTiming();
    if (!plain->seek(kFirst)) state.SkipWithError("seek");
    state.PauseTiming();
    plain.reset();
    state.ResumeTiming();
  }
}

void BM_LibavLaterSeeks(benchmark::State& state) {
  Plain plain(long_mp3());
  if (!plain.seek(kFirst)) state.SkipWithError("seek");
  std::size_t i = 0;
  Worst worst;
  for (auto _ : state) {
    const auto from = Clock::now();
    if (!plain.seek(later_targets()[i++ % later_targets().size()])) state.SkipWithError("seek");
    worst.note(from);
  }
  worst.report(state);
}

}  // namespace

BENCHMARK(BM_SourceFirstSeek)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LibavFirstSeek)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SourceLaterSeeks)->Unit(benchmark::kMillisecond)->Iterations(64);
BENCHMARK(BM_LibavLaterSeeks)->Unit(benchmark::kMillisecond)->Iterations(64);

BENCHMARK_MAIN();
