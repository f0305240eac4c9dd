// The karaoke stem mix measured side by side with its reference in the same run: four 5-minute stems
// (16-bit stereo, 44.1 kHz, made with Debian's sox) summed into one synced 16-bit WAV, against sox doing
// the same: `sox -m -v 1 <stem> ... -D -b 16 out.wav` (each stem at full volume, where -m alone scales
// by 1/4, and no dither), then `sync out.wav` (target: at most 1.5 times its time). The sox run then
// checks that the two files hold the same frames, each sample within one step ("max_diff_lsb": the mix
// scales by 32,767 and truncates, sox by 32,768 and rounds). A second pair mixes four stems of 1 and of
// 30 minutes and reports the peak resident memory the mix added (target: flat).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/src/karaoke/stem_mix.h"
#include "bench/job_bench.h"
#include "zorvane-audio/src/source/audio_source.h"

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
  const fs::path out = bench_root() / "mix.wav";
  for (auto _ : state) {
    auto r = karaoke::karaoke_mix_stems(nullptr, in, out);
    if (!r.ok()) state.SkipWithError("mix failed");
  }
  fs::remove(out);
}
BENCHMARK(BM_KaraokeMixFourStems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Every sample of a 16-bit file, as the decoder gives it (x / 32,768 exactly).
std::vector<float> samples_of(const fs::path& file) {
  auto src = audio::source_open(file);
  if (!src.ok()) std::abort();
  std::vector<float> all, block;
  for (;;) {
    block.clear();
    auto more = audio::source_read_block(src.value(), block);
    if (!more.ok()) std::abort();
    all.insert(all.end(), block.begin(), block.end());
    if (!more.value()) return all;
  }
}

void BM_SoxMixFourStems(benchmark::State& state) {
  const auto& in = stems(5, false);
  const fs::path out = bench_root() / "sox.wav";
  std::string cmd = "sox -m";
  for (const fs::path& p : in) cmd += " -v 1 '" + p.string() + "'";
  cmd += " -D -b 16 '" + out.string() + "' && sync '" + out.string() + "'";
  for (auto _ : state) run(cmd);

  const fs::path ours = bench_root() / "check.wav";
  if (!karaoke::karaoke_mix_stems(nullptr, in, ours).ok()) std::abort();
  const std::vector<float> a = samples_of(ours), b = samples_of(out);
  double worst = a.size() == b.size() ? 0.0 : 65536.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]) * 32768.0);
  state.counters["max_diff_lsb"] = worst;
  if (worst > 1.0) state.SkipWithError("the two mixes differ");
  fs::remove(ours);
  fs::remove(out);
}
BENCHMARK(BM_SoxMixFourStems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_KaraokeMixMemory(benchmark::State& state) {
  const auto& in = stems(static_cast<int>(state.range(0)), true);
  const fs::path out = bench_root() / "long.wav";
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
