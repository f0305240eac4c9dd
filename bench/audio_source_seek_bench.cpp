// Seeking in long raw MP3 and ADTS files, made at run time from a minute of the music signal repeated: two
// hours of MP3 (128 kb/s, some 115 MB and 275,000 packets) and of ADTS, half an hour of MP3 that changes
// from 44.1 to 48 kHz ten seconds in, and half an hour of 44.1 kHz MP3 after a ten-second 22.05 kHz intro.
// Measured: the first seek of an opened source, near the file's end, and later seeks of the same source
// back and forth, each with the first block at the target. Beside them the reference, a plain FFmpeg seek
// on its own index and a decode up to the target; and the walk to a far place on its own: our hop from
// frame header to frame header through the file's bytes against FFmpeg's demuxer reading every packet.
// Goal: any seek, the first one too, within 100 ms.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/long_raw_files.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-audio/src/source/frame_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::audio;

using zv::audio::detail::RawStream;
using zv::bench::file_of;
using zv::bench::LongFile;
const LongFile& kMp3 = zv::bench::kLongMp3;
const LongFile& kAdts = zv::bench::kLongAdts;
const LongFile& kRateChange = zv::bench::kLongRateChange;
const LongFile& kIntro = zv::bench::kLongIntro;

std::uint64_t frames_of(const LongFile& f) {
  return static_cast<std::uint64_t>(f.seconds * f.rate);
}

// The first seek goes near the end; the later ones jump back and forth over the whole file.
std::uint64_t first_target(const LongFile& f) {
  return frames_of(f) / 100 * 99;
}
std::uint64_t later_target(const LongFile& f, std::size_t i) {
  static const double kWhere[] = {0.92, 0.13, 0.55, 0.004, 0.9995, 0.31, 0.77, 0.45};
  return static_cast<std::uint64_t>(kWhere[i % std::size(kWhere)] * static_cast<double>(frames_of(f)));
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

void BM_SourceFirstSeek(benchmark::State& state, const LongFile* f) {
  const fs::path path = file_of(*f);
  std::vector<float> block;
  for (auto _ : state) {
    state.PauseTiming();
    auto src = std::make_unique<AudioResult<AudioSource>>(source_open(path));
    if (!src->ok() || src->value().description().sample_rate != f->rate) state.SkipWithError("open");
    state.ResumeTiming();
    seek_and_read(state, src->value(), first_target(*f), block);
    state.PauseTiming();
    src.reset();
    state.ResumeTiming();
  }
}

void BM_SourceLaterSeeks(benchmark::State& state, const LongFile* f) {
  auto src = source_open(file_of(*f));
  if (!src.ok()) state.SkipWithError("open");
  std::vector<float> block;
  seek_and_read(state, src.value(), first_target(*f), block);
  std::size_t i = 0;
  Worst worst;
  for (auto _ : state) {
    const auto from = Clock::now();
    seek_and_read(state, src.value(), later_target(*f, i++), block);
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
  AVRational rate{1, 44100};
  Plain(const fs::path& path, std::uint32_t source_rate) : rate{1, static_cast<int>(source_rate)} {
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
    const std::int64_t ts = av_rescale_q(static_cast<std::int64_t>(at), rate, s->time_base);
    if (avformat_seek_file(fmt, 0, std::numeric_limits<std::int64_t>::min(), ts, ts, 0) < 0) return false;
    avcodec_flush_buffers(dec);
    while (av_read_frame(fmt, pkt) >= 0) {
      const bool sent = avcodec_send_packet(dec, pkt) >= 0;
      av_packet_unref(pkt);
      while (sent && avcodec_receive_frame(dec, frame) >= 0) {
        const std::int64_t end =
            av_rescale_q(frame->best_effort_timestamp, s->time_base, rate) + frame->nb_samples;
        av_frame_unref(frame);
        if (end > static_cast<std::int64_t>(at)) return true;
      }
    }
    return false;
  }
};

void BM_LibavFirstSeek(benchmark::State& state, const LongFile* f) {
  const fs::path path = file_of(*f);
  for (auto _ : state) {
    state.PauseTiming();
    auto plain = std::make_unique<Plain>(path, f->rate);
    state.ResumeTiming();
    if (!plain->seek(first_target(*f))) state.SkipWithError("seek");
    state.PauseTiming();
    plain.reset();
    state.ResumeTiming();
  }
}

void BM_LibavLaterSeeks(benchmark::State& state, const LongFile* f) {
  Plain plain(file_of(*f), f->rate);
  if (!plain.seek(first_target(*f))) state.SkipWithError("seek");
  std::size_t i = 0;
  Worst worst;
  for (auto _ : state) {
    const auto from = Clock::now();
    if (!plain.seek(later_target(*f, i++))) state.SkipWithError("seek");
    worst.note(from);
  }
  worst.report(state);
}

// The walk over the whole file on its own. Ours: from the first frame to the last, header by header.
void BM_HeaderScanToEnd(benchmark::State& state, const LongFile* f) {
  const fs::path path = file_of(*f);
  const RawStream kind = f->kind;
  std::int64_t first = -1;
  {
    Plain plain(path, f->rate);
    if (av_read_frame(plain.fmt, plain.pkt) >= 0) first = plain.pkt->pos;
    av_packet_unref(plain.pkt);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || first < 0) state.SkipWithError("open");
  std::uint8_t head[16] = {};
  if (::pread(fd, head, sizeof head, first) != static_cast<ssize_t>(sizeof head)) state.SkipWithError("read");
  const auto key = zv::audio::detail::frame_header(kind, head, sizeof head).key;
  const auto size = static_cast<std::int64_t>(fs::file_size(path));
  zv::audio::detail::ScanWindow window;
  std::int64_t frames = 0;
  for (auto _ : state) {
    window.clear();
    frames = 0;
    const std::int64_t stop = zv::audio::detail::scan_frames(
        fd, size, first, kind, key, window, [&](std::int64_t, const auto&) { return ++frames, true; });
    if (stop < size * 99 / 100) state.SkipWithError("the scan stopped short");
  }
  state.counters["frames"] = static_cast<double>(frames);
  ::close(fd);
}

// FFmpeg's: its demuxer reads every packet, as its first seek into an unread part does.
void BM_LibavPacketsToEnd(benchmark::State& state, const LongFile* f) {
  const fs::path path = file_of(*f);
  std::int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto plain = std::make_unique<Plain>(path, f->rate);
    state.ResumeTiming();
    packets = 0;
    while (av_read_frame(plain->fmt, plain->pkt) >= 0) {
      ++packets;
      av_packet_unref(plain->pkt);
    }
    state.PauseTiming();
    plain.reset();
    state.ResumeTiming();
  }
  state.counters["packets"] = static_cast<double>(packets);
}

}  // namespace

#define ZV_SEEK_BENCH(file)                                                                           \
  BENCHMARK_CAPTURE(BM_SourceFirstSeek, file, &file)->Unit(benchmark::kMillisecond)->Iterations(5);   \
  BENCHMARK_CAPTURE(BM_LibavFirstSeek, file, &file)->Unit(benchmark::kMillisecond)->Iterations(5);    \
  BENCHMARK_CAPTURE(BM_SourceLaterSeeks, file, &file)->Unit(benchmark::kMillisecond)->Iterations(64); \
  BENCHMARK_CAPTURE(BM_LibavLaterSeeks, file, &file)->Unit(benchmark::kMillisecond)->Iterations(64)

ZV_SEEK_BENCH(kMp3);
ZV_SEEK_BENCH(kAdts);
ZV_SEEK_BENCH(kRateChange);
ZV_SEEK_BENCH(kIntro);
BENCHMARK_CAPTURE(BM_HeaderScanToEnd, kMp3, &kMp3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_LibavPacketsToEnd, kMp3, &kMp3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_HeaderScanToEnd, kAdts, &kAdts)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_LibavPacketsToEnd, kAdts, &kAdts)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
