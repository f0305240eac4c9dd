// storage_info's walk over a cache of 100,000 files (100 folders of 1,000 small files), beside
// `du -sb` of the same tree, both on a warm inode cache. Reference: du, which walks the tree with one
// fstatat per entry; goal: storage_info <= 1.5 x du.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/src/core/storage_info.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

struct Cache {
  fs::path dir;
  std::uint64_t bytes = 0;
  Cache() {
    std::string tmpl = (fs::temp_directory_path() / "zv-storage-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = dir / ("peaks" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const int size = (d * kFilesPerFolder + f) % 97;
        std::ofstream(folder / (std::to_string(f) + ".pk")) << std::string(size, 'p');
        bytes += size;
      }
    }
  }
  ~Cache() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Cache& cache() {
  static Cache c;
  return c;
}

void BM_storage_info_100k(benchmark::State& state) {
  Cache& c = cache();
  for (auto _ : state) {
    const zv::StorageInfo info = zv::storage_info_read(c.dir, c.dir);
    if (static_cast<std::uint64_t>(info.cache_bytes) != c.bytes) state.SkipWithError("wrong total");
    benchmark::DoNotOptimize(info.cache_bytes);
  }
}
BENCHMARK(BM_storage_info_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_du_sb_100k(benchmark::State& state) {
  Cache& c = cache();
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      ::execlp("du", "du", "-sb", c.dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("du failed");
  }
}
BENCHMARK(BM_du_sb_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
