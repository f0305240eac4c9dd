// The package step's progress tick, which walks uv's whole cache, side by side with `du -sb` over the
// same folder: a cache of 50,000 files in 500 folders (wheels unpacked as uv lays them out). Goal: the
// tick at most 1.5 times `du -sb`. The folder is made once under /tmp and removed at exit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/src/ai/install_progress.h"
#include "app/src/core/child_process.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 100;

struct Cache {
  fs::path root;
  Cache() {
    char tmpl[] = "/tmp/zv-ai-cache-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    const std::string bytes(4096, 'x');
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = root / "archive-v0" / ("pkg" + std::to_string(d)) / "site";
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f)
        std::ofstream(folder / ("m" + std::to_string(f) + ".py"), std::ios::binary)
            .write(bytes.data(), 1 + (d * 131 + f * 17) % 4096);
    }
  }
  ~Cache() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Cache& cache() {
  static const Cache c;
  return c;
}

void BM_PackagesTick(benchmark::State& state) {
  zv::PackagesProgress progress(cache().root, 608'174'080u, zv::PackagesProgress::Clock::now());
  auto now = zv::PackagesProgress::Clock::now();
  for (auto _ : state) {
    now += std::chrono::seconds(3);  // every tick is due: each one walks the cache
    benchmark::DoNotOptimize(progress.tick(now));
  }
}
BENCHMARK(BM_PackagesTick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuSb(benchmark::State& state) {
  zv::ChildSpec spec;
  spec.program = "/usr/bin/du";
  spec.args = {"-sb", cache().root.string()};
  spec.env = zv::child_environment_current();
  for (auto _ : state) {
    auto child = zv::ChildProcess::spawn(spec);
    if (!child.ok()) {
      state.SkipWithError("du did not start");
      break;
    }
    auto status = child.value().wait_exit_for(std::chrono::seconds(60));
    if (!status.ok() || !status.value() || !status.value()->success()) {
      state.SkipWithError("du failed");
      break;
    }
  }
}
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
