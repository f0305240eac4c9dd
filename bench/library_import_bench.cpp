// Import of generated 30 s files (200 by default, ZV_BENCH_FILES to change) measured side by side with
// decoding the same files alone, each spread over the job manager's number of parallel jobs, and each
// again as one job. The import also hashes, analyses tempo and key, writes peaks and upserts rows; its
// target is at most 1.5 times the decoding alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/src/jobs/job_manager.h"
#include "app/src/library/engine_decoder.h"
#include "app/src/library/import_job.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

struct Corpus {
  fs::path root;
  std::vector<fs::path> files;
  std::size_t jobs = 1;
};

const Corpus& corpus() {
  static Corpus c = [] {
    Corpus out;
    const char* n = std::getenv("ZV_BENCH_FILES");
    const int count = n ? std::max(1, std::atoi(n)) : 200;
    char tmpl[] = "/tmp/zv-import-bench-XXXXXX";
    out.root = ::mkdtemp(tmpl);
    fs::create_directories(out.root / "media");
    for (int i = 0; i < count; ++i) {
      std::string name = "f";
      name += std::to_string(i);
      name += ".flac";
      const fs::path p = out.root / "media" / name;
      std::string cmd = "sox -n -r 44100 -c 2 -b 16 '";
      cmd += p.string();
      cmd += "' synth 30 pluck ";
      cmd += std::to_string(110 + i);
      cmd += " pinknoise gain -12 >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) std::abort();
      out.files.push_back(p);
    }
    out.jobs = jobs_worker_limit(available_processors());
    return out;
  }();
  return c;
}

class NullJob final : public LibraryJob {
 public:
  AppResult<void> checkpoint() override { return Ok{}; }
  void progress(double, std::optional<std::string_view>) override {}
  void log(LogLevel, const AppError&) override {}
};

// Runs `work` over the files cut into one chunk per parallel job: the job manager's number of them, or
// one (a single import job over a folder, as a user most often starts it).
template <typename F>
void in_parallel(const Corpus& c, bool one_job, F&& work) {
  std::vector<std::jthread> threads;
  const std::size_t jobs = one_job ? 1 : c.jobs;
  const std::size_t per = (c.files.size() + jobs - 1) / jobs;
  for (std::size_t from = 0; from < c.files.size(); from += per) {
    std::vector<fs::path> chunk(c.files.begin() + from,
                                c.files.begin() + std::min(c.files.size(), from + per));
    threads.emplace_back([&work, chunk = std::move(chunk)] { work(chunk); });
  }
}

void BM_DecodeOnly(benchmark::State& state) {
  const Corpus& c = corpus();
  const SourceOpener open = library_engine_decoder();
  for (auto _ : state) {
    in_parallel(c, state.range(0) == 1, [&](const std::vector<fs::path>& chunk) {
      std::vector<float> block;
      for (const auto& p : chunk) {
        auto src = open(p, OpenFallback::Skip);
        if (!src.ok()) std::abort();
        for (;;) {
          block.clear();
          auto more = src.value()->read_block(block);
          if (!more.ok() || !more.value()) break;
          benchmark::DoNotOptimize(block.data());
        }
      }
    });
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(c.files.size() * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_Import(benchmark::State& state) {
  const Corpus& c = corpus();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = c.root / ("data" + std::to_string(run++));
    auto db = open_database(data / "zorvane.db");
    if (!db.ok()) std::abort();
    LibraryService lib =
        library_with_decoder(library_new(db.value(), data, data / "cache", {}), library_engine_decoder());
    state.ResumeTiming();
    in_parallel(c, state.range(0) == 1, [&](const std::vector<fs::path>& chunk) {
      std::vector<std::string> paths;
      for (const auto& p : chunk) paths.push_back(p.string());
      NullJob job;
      if (!library_import_job(job, lib, paths).ok()) std::abort();
    });
    state.PauseTiming();
    fs::remove_all(data);
    state.ResumeTiming();
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(c.files.size() * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

// Argument 0: the jobs in parallel; 1: a single job.
BENCHMARK(BM_DecodeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
