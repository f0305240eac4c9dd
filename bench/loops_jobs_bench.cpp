// The loop jobs measured side by side with their references in the same run:
// - the analysis job on 3 minutes of music-like 16-bit FLAC against decoding the same file and running
//   the loop analyzer alone (the job's own work less its files and bookkeeping; target: at most 1.2
//   times that);
// - an export of 512 one-second slices (one every 4 s from 10 s) of a 60-minute FLAC: how far it decodes
//   ("decoded_s" against "last_end_s", target: no further than the last end + 1 s and one block) and the
//   job's peak resident memory in a fresh process of this program (target: at most 60 MB; a one-slice
//   export beside it shows the program's own share);
// - one 120 s loop at tempo ratio 1.5 through the export job against stretch_whole_buffer alone on the
//   same decoded audio, the one step of that export that costs (target: at most 1.2 times that).
// Files go under ZV_BENCH_DIR when set (a RAM folder takes the disk out of the comparison), else /tmp.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/src/jobs/job_handle.h"
#include "app/src/loops/analyze_job.h"
#include "app/src/loops/export_job.h"
#include "app/src/player/audio_app_error.h"
#include "bench/job_bench.h"
#include "bench/music_signal.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-audio/src/stretch/whole_buffer.h"
#include "zorvane-dsp/src/loops/loop_analyzer.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

fs::path bench_root() {
  return bench::bench_root("zv-loops-bench");
}

// Three minutes of the music-like signal as 16-bit FLAC.
fs::path music_3min() {
  const fs::path p = bench_root() / "music-3min.flac";
  if (!bench::fixture_matches(p, {"flac", "s16", 180.0}) &&
      !bench::encode_fixture(p, bench::music_signal(180.0, 44100.0), "-c:a flac -sample_fmt s16"))
    std::abort();
  return p;
}

// Sixty minutes: the three repeated, copied without encoding again.
fs::path music_60min() {
  const fs::path p = bench_root() / "music-60min.flac";
  if (fs::exists(p)) return p;
  const std::string cmd = "ffmpeg -nostdin -y -v error -stream_loop 19 -i '" + music_3min().string() +
                          "' -c copy '" + p.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return p;
}

// CPU seconds of the whole process (every thread, the job's included): a loaded machine stretches wall
// time unevenly, CPU time much less.
double process_cpu_s() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Adds "cpu_s", the process CPU time of one iteration, to a benchmark's counters.
class CpuCounter {
 public:
  explicit CpuCounter(benchmark::State& state) : state_(state), start_(process_cpu_s()) {}
  ~CpuCounter() {
    state_.counters["cpu_s"] =
        benchmark::Counter((process_cpu_s() - start_) / static_cast<double>(state_.iterations()));
  }

 private:
  benchmark::State& state_;
  double start_;
};

fs::path fresh(const std::string& name) {
  const fs::path p = bench_root() / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void BM_DecodeAndLoopAnalyzer(benchmark::State& state) {
  const fs::path audio = music_3min();
  std::vector<float> block;
  const CpuCounter cpu(state);
  for (auto _ : state) {
    auto src = audio::source_open(audio);
    if (!src.ok()) std::abort();
    dsp::LoopAnalyzer a = dsp::loop_analyzer_new(src.value().description().sample_rate);
    for (;;) {
      block.clear();
      auto more = audio::source_read_block(src.value(), block);
      if (!more.ok()) std::abort();
      if (!more.value()) break;
      dsp::loop_analyzer_push(a, block);
    }
    benchmark::DoNotOptimize(dsp::loop_analyzer_finish(std::move(a)));
  }
}

void BM_AnalyzeJob(benchmark::State& state) {
  const fs::path audio = music_3min();
  const CpuCounter cpu(state);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = fresh("analyze");
    const LoopsState loops = loops_store_new(data / "loops", {});
    state.ResumeTiming();
    bench::run_job_to_done(loops_analyze_job_spec(loops, 1, SourcePath{audio.string(), kSha, "mix"}), data);
  }
}

ExportRequest slices_512(const fs::path& audio, const fs::path& dest, std::size_t count = 512) {
  ExportRequest r;
  r.path = audio.string();
  r.options.kind = SliceKind::Loop;
  r.options.format = audio::ExportFormat::Pcm16;
  r.options.fade_ms = 10.0f;
  r.options.dest = dest.string();
  for (std::size_t i = 0; i < count; ++i) {
    const double start = 10.0 + 4.0 * static_cast<double>(i);
    std::string name = "s";
    name += std::to_string(i);  // not "s" + ...: g++ 12 warns wrongly of an overlapping copy there
    r.options.slices.push_back({start, start + 1.0, std::move(name)});
  }
  return r;
}

// The real export job, its decoder counted.
double export_decoding_seconds(const ExportRequest& request, const fs::path& data) {
  const LoopsState loops = loops_store_new(data / "loops", {});
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  JobTask task;
  task.kind = kLoopsExportKind;
  task.body = [&](JobHandle& job) -> AppResult<void> {
    auto src = audio::source_open(request.path);
    if (!src.ok()) return Err{apperror_from_audio(src.error())};
    ExportBlocks blocks;
    blocks.rate = rate = src.value().description().sample_rate;
    blocks.total = src.value().description().frames;
    blocks.read = [&](std::vector<float>& out) -> AppResult<bool> {
      const std::size_t before = out.size();
      auto more = audio::source_read_block(src.value(), out);
      if (!more.ok()) return Err{apperror_from_audio(more.error())};
      frames += (out.size() - before) / 2;
      return more.value();
    };
    return loops_export_run(job, request, loops, blocks);
  };
  bench::run_job_to_done(std::move(task), data);
  return static_cast<double>(frames) / rate;
}

void BM_Export512SlicesOf60Min(benchmark::State& state) {
  const fs::path audio = music_60min();
  const ExportRequest request = slices_512(audio, bench_root() / "slices");
  double decoded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fresh("slices");
    const fs::path data = fresh("export");
    state.ResumeTiming();
    decoded = export_decoding_seconds(request, data);
  }
  state.counters["decoded_s"] = decoded;
  state.counters["last_end_s"] = request.options.slices.back().end;
  state.counters["file_s"] = 3600;
}

// Peak resident memory, in KiB, of one export job of `slices` slices, run in a fresh process.
long child_peak_kib(std::size_t slices) {
  return bench::child_peak_kib({"--loops-rss-child", music_60min().string(),
                                (bench_root() / ("rss" + std::to_string(slices))).string(),
                                std::to_string(slices)});
}

void BM_Export512SlicesPeakMemory(benchmark::State& state) {
  long one = 0, all = 0;
  for (auto _ : state) {
    one = child_peak_kib(1);
    all = child_peak_kib(512);
  }
  state.counters["rss_1slice_MB"] = static_cast<double>(one) / 1024.0;
  state.counters["rss_512slices_MB"] = static_cast<double>(all) / 1024.0;
}

// The first 121 s of the music, decoded: what the 120 s loop's stretch is given.
const std::vector<float>& decoded_121s() {
  static const std::vector<float> buf = [] {
    std::vector<float> out;
    auto src = audio::source_open(music_3min());
    if (!src.ok()) std::abort();
    while (out.size() < 2 * 121 * 44100) {
      auto more = audio::source_read_block(src.value(), out);
      if (!more.ok() || !more.value()) break;
    }
    out.resize(std::min<std::size_t>(out.size(), 2 * 121 * 44100));
    return out;
  }();
  return buf;
}

void BM_StretchWholeBuffer120sAt1_5(benchmark::State& state) {
  const auto& buf = decoded_121s();
  // As the export asks it: L = 120 s / 1.5 frames plus the 10 ms tail.
  const std::size_t frames = static_cast<std::size_t>(120 * 44100 / 1.5) + 441;
  const CpuCounter cpu(state);
  for (auto _ : state) benchmark::DoNotOptimize(audio::stretch_whole_buffer(buf, 44100, 1.5, frames));
}

void BM_LoopExport120sAt1_5(benchmark::State& state) {
  const fs::path audio = music_3min();
  ExportRequest r;
  r.path = audio.string();
  r.options.kind = SliceKind::Loop;
  r.options.slices = {{0.0, 120.0, "loop"}};
  r.options.source_bpm = 100.0;
  r.options.target_bpm = 150.0;
  r.options.format = audio::ExportFormat::Float32;
  r.options.fade_ms = 10.0f;
  const CpuCounter cpu(state);
  for (auto _ : state) {
    state.PauseTiming();
    r.options.dest = fresh("loop").string();
    const fs::path data = fresh("loop-data");
    const LoopsState loops = loops_store_new(data / "loops", {});
    state.ResumeTiming();
    bench::run_job_to_done(loops_export_job_spec(loops, r).value(), data);
  }
}

BENCHMARK(BM_DecodeAndLoopAnalyzer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AnalyzeJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Export512SlicesOf60Min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Export512SlicesPeakMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StretchWholeBuffer120sAt1_5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoopExport120sAt1_5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--loops-rss-child") {
    const fs::path data = argv[3];
    fs::remove_all(data);
    fs::create_directories(data / "out");
    const LoopsState loops = loops_store_new(data / "loops", {});
    auto task = loops_export_job_spec(loops, slices_512(argv[2], data / "out", std::stoul(argv[4])));
    if (!task.ok()) return 1;
    bench::run_job_to_done(std::move(task).value(), data);
    fs::remove_all(data);
    bench::print_peak_kib();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_root());
  return 0;
}
