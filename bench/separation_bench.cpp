// The separation job's file steps measured side by side with their references in the same run:
// - the decode of a 48 kHz FLAC (3 minutes, ZV_BENCH_MINUTES to change) into input.f32 at 44,100 Hz,
//   inside a job, against the engine's resampling decoder reading the same file into a buffer thrown
//   away, inside a job too (goal: at most 1.2 times its time);
// - four raw stems of that length turned into WAV files (header, copy, sync, raw deleted) against `cp`
//   of the same raw files, each followed by `sync` of the copy (goal: at most 2 times its time).
// Set ZV_BENCH_DIR to a RAM folder to take the disk out of the comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/src/jobs/job_handle.h"
#include "app/src/separation/separate_job.h"
#include "bench/job_bench.h"
#include "zorvane-audio/src/source/resampled_source.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

constexpr const char* kStems[] = {"drums", "bass", "other", "vocals"};

fs::path bench_root() {
  return bench::bench_root("zv-separation-bench");
}

int bench_minutes() {
  const char* m = std::getenv("ZV_BENCH_MINUTES");
  return m ? std::max(1, std::atoi(m)) : 3;
}

// Stereo music-like audio at 48 kHz, 16-bit FLAC: the resampler has work to do.
fs::path source_audio() {
  const fs::path p = bench_root() / "song.flac";
  if (fs::exists(p)) return p;
  const std::string cmd = "sox -n -r 48000 -c 2 -b 16 '" + p.string() + "' synth " +
                          std::to_string(bench_minutes() * 60) +
                          " sine 220 sine 331 pinknoise remix 1,3 2,3 gain -18 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return p;
}

SeparateRequest request() {
  return SeparateRequest{source_audio().string(),
                         std::string(64, 'a'),
                         "bench",
                         static_cast<std::int64_t>(bench_minutes()) * 60'000,
                         "htdemucs",
                         Preset::Fast};
}

// One body run inside a job of its own, over a database in the folder `data`.
void run_in_job(std::function<AppResult<void>(JobHandle&)> body, const char* data) {
  JobTask t;
  t.kind = "bench";
  t.params = JsonValue::object();
  t.body = std::move(body);
  fs::create_directories(bench_root() / data);
  bench::run_job_to_done(std::move(t), bench_root() / data);
}

void BM_EngineDecoderAlone(benchmark::State& state) {
  const fs::path path = source_audio();
  for (auto _ : state) {
    run_in_job(
        [&](JobHandle& job) -> AppResult<void> {
          auto src = audio::source_open_resampled(path, 44'100);
          if (!src.ok()) std::abort();
          std::vector<float> block(16'384);
          for (;;) {
            if (!job.checkpoint().ok()) std::abort();
            auto n = audio::source_read_resampled(src.value(), block);
            if (!n.ok()) std::abort();
            benchmark::DoNotOptimize(block.data());
            if (n.value() < 8'192) break;
          }
          return Ok{};
        },
        "decoder-data");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench_minutes() * 60 * 44'100 * 8);
}

void BM_DecodeIntoInputF32(benchmark::State& state) {
  const SeparateRequest r = request();
  const fs::path input = bench_root() / "input.f32";
  for (auto _ : state) {
    run_in_job(
        [&](JobHandle& job) -> AppResult<void> {
          if (!separation_decode_input(r, input, job).ok()) std::abort();
          return Ok{};
        },
        "job-data");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bench_minutes() * 60 * 44'100 * 8);
}

// The raw stems: the decoded input under each stem's name, made once (hard links restore them).
fs::path raw_master() {
  const fs::path p = bench_root() / "raw.f32";
  if (fs::exists(p)) return p;
  const SeparateRequest r = request();
  run_in_job(
      [&](JobHandle& job) -> AppResult<void> {
        if (!separation_decode_input(r, p, job).ok()) std::abort();
        return Ok{};
      },
      "raw-data");
  return p;
}

// Each copy forced to disk before the next begins, as the job syncs each WAV file before it deletes the raw
// one: a copy left in the page cache would compare the job's disk writes with none.
void BM_CpSyncRawStems(benchmark::State& state) {
  const fs::path raw = raw_master();
  const fs::path out = bench_root() / "cp";
  fs::create_directories(out);
  for (auto _ : state) {
    for (const char* stem : kStems) {
      const std::string wav = "'" + (out / (std::string(stem) + ".wav")).string() + "'";
      const std::string cmd = "cp '" + raw.string() + "' " + wav + " && sync " + wav;
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    state.PauseTiming();
    for (const char* stem : kStems) fs::remove(out / (std::string(stem) + ".wav"));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 *
                          static_cast<std::int64_t>(fs::file_size(raw)));
}

void BM_RawStemsToWav(benchmark::State& state) {
  const fs::path raw = raw_master();
  const fs::path work = bench_root() / "work";
  fs::create_directories(work);
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* stem : kStems) {
      fs::remove(work / (std::string(stem) + ".wav"));
      fs::create_hard_link(raw, work / (std::string(stem) + ".f32"));
    }
    state.ResumeTiming();
    for (const char* stem : kStems)
      if (!separation_stem_wav(work, stem).ok()) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 *
                          static_cast<std::int64_t>(fs::file_size(raw)));
}

BENCHMARK(BM_EngineDecoderAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeIntoInputF32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpSyncRawStems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawStemsToWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
  return 0;
}
