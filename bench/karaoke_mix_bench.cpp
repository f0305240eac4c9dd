// The karaoke stem mix measured side by side with its reference in the same run: four 5-minute stems
// (16-bit stereo, 44.1 kHz, made with Debian's sox) mixed into one 16-bit WAV, against
// `sox -m <stems> -b 16 out.wav` (target: at most 1.5 times sox's time). A second pair mixes four
// stems of 1 and of 30 minutes and reports the peak resident memory the mix added (target: flat).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/src/karaoke/stem_mix.h"
#include "bench/job_bench.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

fs::path bench_root() {
  return bench::bench_root("zv-karaoke-bench");
}

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::abort();
}

// Four stems of `minutes`, each a different tone; `small` ones are mono 8 kHz (resampled by the mix),
// so that 30 minutes stay a small file.
const std::vector<fs::path>& stems(int minutes, bool small) {
  static std::map<std::pair<int, bool>, std::vector<fs::path>> made;
  auto& list = made[{minutes, small}];
  if (list.empty()) {
    const char* tones[] = {"110", "220", "440", "880"};
    for (int k = 0; k < 4; ++k) {
      const fs::path p = bench_root() / ("stem" + std::to_string(k) + "-" + std::to_string(minutes) +
                                         (small ? "-small" : "") + ".wav");
      run("sox -n -r " + std::string(small ? "8000 -c 1" : "44100 -c 2") + " -b 16 '" + p.string() +
          "' synth " + std::to_string(minutes * 60) + " sine " + tones[k] + " vol 0.2");
      list.push_back(p);
    }
  }
  return list;
}

// VmHWM of this process in KiB, after resetting it when asked.
long peak_rss_kib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void BM_KaraokeMixFourStems(benchmark::State& state) {
  const auto& in = stems(5, false);
  const fs::path out = bench_root() / "mix.part";
  for (auto _ : state) {
    auto r = karaoke::karaoke_mix_stems(nullptr, in, out);
    if (!r.ok()) state.SkipWithError("mix failed");
  }
  fs::remove(out);
}
BENCHMARK(BM_KaraokeMixFourStems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SoxMixFourStems(benchmark::State& state) {
  const auto& in = stems(5, false);
  std::string cmd = "sox -m";
  for (const fs::path& p : in) cmd += " '" + p.string() + "'";
  cmd += " -b 16 '" + (bench_root() / "sox.wav").string() + "'";
  for (auto _ : state) run(cmd);
  fs::remove(bench_root() / "sox.wav");
}
BENCHMARK(BM_SoxMixFourStems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_KaraokeMixMemory(benchmark::State& state) {
  const auto& in = stems(static_cast<int>(state.range(0)), true);
  const fs::path out = bench_root() / "long.part";
  long added = 0;
  for (auto _ : state) {
    const long before = peak_rss_kib(true);
    auto r = karaoke::karaoke_mix_stems(nullptr, in, out);
    if (!r.ok()) state.SkipWithError("mix failed");
    added = peak_rss_kib(false) - before;
  }
  state.counters["peak_rss_added_kib"] = static_cast<double>(added);
  fs::remove(out);
}
BENCHMARK(BM_KaraokeMixMemory)
    ->ArgName("minutes")
    ->Arg(1)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// The stems are large: they go with the run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
  return 0;
}
