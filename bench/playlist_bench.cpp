// Playlist throughput. The renderer mixes a 60-minute timeline of 20 segments with 2 s equal-power
// crossfades from four 200 s songs at 44.1 kHz, writing float WAV through the limiter; its reference is
// the same segments read alone through the same stretched readers (decode and resample at speed 1,
// the stretcher too at speed 1.1): what any mix of those segments must pay. Goal: <= 1.5x the
// reference at either speed. The measure job (through a job manager, cache write
// included) beside render_measure of the same song alone; goal <= 1.05x.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/playlist/playlist_jobs.h"
#include "bench/job_bench.h"
#include "bench/sox_fixture.h"
#include "zorvane-audio/src/engine/track_stream.h"
#include "zorvane-audio/src/playlist/mix_renderer.h"
#include "zorvane-audio/src/render/render.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

constexpr uint32_t kRate = 44100;
constexpr int kSongs = 4;
constexpr int kSegments = 20;
constexpr double kStep = 180.0;  // timeline seconds between segment starts
constexpr double kFade = 2.0;

const fs::path& bench_dir() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / "zv-playlist-bench";
    fs::create_directories(d);
    for (int i = 0; i < kSongs; ++i) {
      bench::sox_tone_fixture(d / ("song" + std::to_string(i) + ".flac"),
                              {kRate, 200, {110 * (i + 1)}, true, -14});
    }
    return d;
  }();
  return dir;
}

// Each segment lasts kStep + kFade on the timeline, overlapping the next by kFade.
std::vector<audio::MixSegment> timeline(double speed) {
  std::vector<audio::MixSegment> out;
  for (int i = 0; i < kSegments; ++i) {
    audio::MixSegment s;
    s.path = bench_dir() / ("song" + std::to_string(i % kSongs) + ".flac");
    s.start = 0.0;
    s.end = (kStep + kFade) * speed;
    s.speed = speed;
    s.at = kStep * i;
    s.fade_in = kFade;
    s.fade_out = kFade;
    s.gain = 0.8f;
    s.curve_in = s.curve_out = audio::FadeCurve::EqualPower;
    out.push_back(s);
  }
  return out;
}

void read_alone(const std::vector<audio::MixSegment>& segs) {
  for (const audio::MixSegment& s : segs) {
    auto r = audio::stretch_reader_new(s.path, kRate, s.speed, 0.0);
    if (!r.ok()) std::abort();
    audio::StretchedReader reader = std::move(r).value();
    if (!audio::stretch_reader_seek(reader, 0).ok()) std::abort();
    const uint64_t want = audio::mix_segment_frames(s, kRate).length;
    uint64_t got = 0;
    while (got < want) {
      auto b = audio::stretch_read_block(reader, audio::stretch_block_frames(reader), false);
      if (!b.ok()) std::abort();
      benchmark::DoNotOptimize(audio::stretch_take_frames(reader, 0).data());
      got += b.value().produced;
      if (b.value().ended) break;
    }
  }
}

void BM_ReadSegmentsAlone(benchmark::State& state) {
  const auto segs = timeline(state.range(0) / 100.0);
  for (auto _ : state) read_alone(segs);
  state.counters["timeline_min"] = (kStep * (kSegments - 1) + kStep + kFade) / 60.0;
}
BENCHMARK(BM_ReadSegmentsAlone)
    ->Arg(100)
    ->Arg(110)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_RenderMix(benchmark::State& state) {
  const auto segs = timeline(state.range(0) / 100.0);
  const fs::path target = bench_dir() / "mix.wav";
  for (auto _ : state) {
    auto r = audio::playlist_render_mix(segs, kRate, target, {});
    if (!r.ok()) state.SkipWithError(r.error().code.c_str());
  }
  state.counters["timeline_min"] = (kStep * (kSegments - 1) + kStep + kFade) / 60.0;
  fs::remove(target);
}
BENCHMARK(BM_RenderMix)->Arg(100)->Arg(110)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RenderMeasureAlone(benchmark::State& state) {
  audio::RenderInput in;
  in.rate = kRate;
  in.tracks = {audio::RenderTrack{bench_dir() / "song0.flac", 1.0f, 0.0f, false, false}};
  for (auto _ : state) {
    auto r = audio::render_measure(in, {});
    if (!r.ok()) std::abort();
    benchmark::DoNotOptimize(r.value().true_peak);
  }
}
BENCHMARK(BM_RenderMeasureAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One measure job of one uncached song through a job manager over a database of its own.
void BM_MeasureJob(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = bench_dir() / ("job" + std::to_string(run++));
    fs::create_directories(data);
    const PlaylistsState playlists{data / "playlists", {}};
    JobTask task = playlist_measure_job_spec(
        playlists, {PlaylistSong{std::string(64, 'a'), 1, (bench_dir() / "song0.flac").string()}});
    state.ResumeTiming();
    // The database's opening and the manager's start are timed too: a few milliseconds beside the
    // measure of a 200 s song.
    bench::run_job_to_done(std::move(task), data);
    state.PauseTiming();
    fs::remove_all(data);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MeasureJob)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
