// The repair job measured side by side with its references in the same run:
// - a clicks-only job on 10 minutes of clean audio (ZV_BENCH_MINUTES to change) against decoding the
//   same file and running the repair processor on it with the outputs thrown away (target: at most 1.1
//   times that);
// - the repair WAV writer against plain fwrite of the same bytes, both synced (target: at least 0.8
//   times fwrite's throughput);
// - the job's peak resident memory for a 60-minute file against a 1-minute one, each job run in a
//   fresh process of this program (target: within 10 MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/src/jobs/job_handle.h"
#include "app/src/repair/repair_job.h"
#include "app/src/repair/repair_wav.h"
#include "bench/job_bench.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-dsp/src/repair/processor.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

fs::path bench_root() {
  return bench::bench_root("zv-repair-bench");
}

// Clean stereo audio at 48 kHz: two tones and a little pink noise, 16-bit FLAC.
fs::path clean_audio(int minutes) {
  const fs::path p = bench_root() / ("clean-" + std::to_string(minutes) + ".flac");
  if (fs::exists(p)) return p;
  const std::string cmd = "sox -n -r 48000 -c 2 -b 16 '" + p.string() + "' synth " +
                          std::to_string(minutes * 60) +
                          " sine 220 sine 331 pinknoise remix 1,3 2,3 gain -18 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return p;
}

int bench_minutes() {
  const char* m = std::getenv("ZV_BENCH_MINUTES");
  return m ? std::max(1, std::atoi(m)) : 10;
}

RepairSettings clicks_only() {
  RepairSettings s;
  s.clicks = {true, 0.5f};
  return s;
}

// Runs one clicks-only job through a job manager over a database of its own; aborts unless it is done.
void run_job(const fs::path& audio, const fs::path& data) {
  auto task = repair_process_job_spec(RepairsState{data / "repairs", {}},
                                      RepairRequest{audio.string(), kSha, "bench", clicks_only()});
  if (!task.ok()) std::abort();
  bench::run_job_to_done(std::move(task).value(), data);
}

void BM_DecodeAndProcessor(benchmark::State& state) {
  const fs::path audio = clean_audio(bench_minutes());
  std::vector<float> block, repaired, removed;
  for (auto _ : state) {
    auto src = audio::source_open(audio);
    if (!src.ok()) std::abort();
    dsp::RepairStages st;
    st.clicks = 0.5f;
    auto proc = dsp::repair_processor_new(src.value().description().sample_rate, st, {});
    if (!proc.ok()) std::abort();
    for (;;) {
      block.clear();
      auto more = audio::source_read_block(src.value(), block);
      if (!more.ok()) std::abort();
      if (!more.value()) break;
      repaired.clear();
      removed.clear();
      dsp::repair_processor_process(proc.value(), block, repaired, removed);
      benchmark::DoNotOptimize(repaired.data());
      benchmark::DoNotOptimize(removed.data());
    }
    repaired.clear();
    removed.clear();
    dsp::repair_processor_flush(proc.value(), repaired, removed);
    benchmark::DoNotOptimize(dsp::repair_processor_finish(proc.value()));
  }
  state.counters["audio_min"] = bench_minutes();
}

void BM_ClicksOnlyJob(benchmark::State& state) {
  const fs::path audio = clean_audio(bench_minutes());
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = bench_root() / ("job" + std::to_string(run++));
    fs::create_directories(data);
    state.ResumeTiming();
    run_job(audio, data);
    state.PauseTiming();
    fs::remove_all(data);
    state.ResumeTiming();
  }
  state.counters["audio_min"] = bench_minutes();
}

// 512 MiB of samples in blocks of one typical decoded packet (1152 stereo frames).
constexpr std::size_t kWriterBytes = 512u << 20;
constexpr std::size_t kBlockSamples = 1152 * 2;

const std::vector<float>& writer_block() {
  static const std::vector<float> b = [] {
    std::vector<float> v(kBlockSamples);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 977) * 1e-3f - 0.5f;
    return v;
  }();
  return b;
}

void BM_PlainFwrite(benchmark::State& state) {
  const fs::path p = bench_root() / "plain.wav";
  const auto& block = writer_block();
  const std::vector<std::uint8_t> header(68);
  for (auto _ : state) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(header.data(), 1, header.size(), f);
    for (std::size_t done = 0; done < kWriterBytes; done += block.size() * 4)
      std::fwrite(block.data(), 4, block.size(), f);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), f);
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWriterBytes));
  fs::remove(p);
}

void BM_RepairWavWriter(benchmark::State& state) {
  const fs::path p = bench_root() / "writer.wav";
  const auto& block = writer_block();
  for (auto _ : state) {
    auto w = repair_wav_create(p, 48000);
    if (!w.ok()) std::abort();
    for (std::size_t done = 0; done < kWriterBytes; done += block.size() * 4)
      if (!repair_wav_write(w.value(), block).ok()) std::abort();
    if (!repair_wav_finish(std::move(w).value()).ok()) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWriterBytes));
  fs::remove(p);
}

// Peak resident memory, in KiB, of one job over `minutes` of audio, run in a fresh process.
long child_peak_kib(int minutes) {
  return bench::child_peak_kib({"--repair-rss-child", clean_audio(minutes).string(),
                                (bench_root() / ("rss" + std::to_string(minutes))).string()});
}

void BM_PeakMemory60MinAgainst1Min(benchmark::State& state) {
  long short_kib = 0, long_kib = 0;
  for (auto _ : state) {
    short_kib = child_peak_kib(1);
    long_kib = child_peak_kib(60);
  }
  state.counters["rss_1min_MB"] = static_cast<double>(short_kib) / 1024.0;
  state.counters["rss_60min_MB"] = static_cast<double>(long_kib) / 1024.0;
  state.counters["delta_MB"] = static_cast<double>(long_kib - short_kib) / 1024.0;
}

BENCHMARK(BM_DecodeAndProcessor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClicksOnlyJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RepairWavWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PeakMemory60MinAgainst1Min)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--repair-rss-child") {
    fs::create_directories(argv[3]);
    run_job(argv[2], argv[3]);
    fs::remove_all(argv[3]);
    bench::print_peak_kib();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_root());
  return 0;
}
