// The library import of generated 30 s music-like stereo files (200 by default, ZV_BENCH_FILES to
// change), as MP3 and as 16-bit FLAC. Reference: decoding the same files alone through the same decoder,
// the one step the import cannot do without, so the ratio is what hashing, tempo and key, peaks and the
// row cost on top of it. Each runs spread over the job manager's parallel jobs, as one job, and as one
// job pinned to one core; "Time" is wall time, "CPU" the whole process's CPU time (the import's second
// thread included). Goal: the import's CPU time <= 1.5x decoding's on one core, for MP3 and FLAC. The
// corpus is removed when the benchmark ends.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/src/jobs/job_manager.h"
#include "app/src/library/engine_decoder.h"
#include "app/src/library/import_job.h"
#include "app/src/store/store.h"
#include "bench/music_signal.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

constexpr double kFileSeconds = 30;
const char* const kExtensions[] = {"mp3", "flac"};
const char* const kEncoders[] = {"-c:a libmp3lame -b:a 192k", "-c:a flac -sample_fmt s16"};

struct Corpus {
  fs::path root;
  std::vector<fs::path> files[2];  // by format
  std::size_t jobs = 1;
  Corpus() = default;
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;
  ~Corpus() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// Runs the shell commands, at most three at a time (the machine is shared).
void run_all(const std::vector<std::string>& commands) {
  std::vector<pid_t> running;
  auto reap_one = [&] {
    int status = 0;
    const pid_t done = ::wait(&status);
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    std::erase(running, done);
  };
  for (const auto& c : commands) {
    if (running.size() == 3) reap_one();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    running.push_back(pid);
  }
  while (!running.empty()) reap_one();
}

void build(Corpus& out) {
  const char* n = std::getenv("ZV_BENCH_FILES");
  const int count = n ? std::max(1, std::atoi(n)) : 200;
  char tmpl[] = "/tmp/zv-import-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  out.root = tmpl;
  // Each file is a different 30 s window of one minute of the signal at its own level, so no two share
  // their content (the import keys everything by content hash).
  const fs::path raw = out.root / "music.f32";
  {
    const std::vector<float> music = zv::bench::music_signal(2 * kFileSeconds, 44100, 3);
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    if (f == nullptr || std::fwrite(music.data(), sizeof(float), music.size(), f) != music.size())
      std::abort();
    std::fclose(f);
  }
  std::vector<std::string> commands;
  for (int format = 0; format < 2; ++format) {
    const fs::path folder = out.root / kExtensions[format];
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      std::string name = "f";  // appended piece by piece: GCC 12 warns falsely on "f" + std::to_string(i)
      name += std::to_string(i);
      name += '.';
      name += kExtensions[format];
      const fs::path p = folder / name;
      const double offset = std::fmod(0.137 * i, kFileSeconds), gain = 1.0 - 0.002 * (i % 100);
      commands.push_back("ffmpeg -nostdin -y -v error -f f32le -ar 44100 -ac 2 -ss " +
                         std::to_string(offset) + " -t " + std::to_string(kFileSeconds) + " -i '" +
                         raw.string() + "' -af volume=" + std::to_string(gain) + " " + kEncoders[format] +
                         " '" + p.string() + "'");
      out.files[format].push_back(p);
    }
  }
  run_all(commands);
  fs::remove(raw);
  out.jobs = jobs_worker_limit(available_processors());
}

// Made on first use, removed at exit.
const Corpus& corpus() {
  static Corpus c;
  static const bool built = (build(c), true);
  (void)built;
  return c;
}

class NullJob final : public JobHandle {
 public:
  NullJob() : JobHandle(1) {}
  AppResult<void> checkpoint() override { return Ok{}; }
  void report_progress(double, std::optional<std::string>) override {}
  AppResult<std::int64_t> log(LogLevel, const AppError&) override { return std::int64_t{0}; }
  bool cancelled() const override { return false; }
  bool paused() const override { return false; }
  void note_temporary(const std::filesystem::path&) const override {}
};

// Mode 0: the files cut into one chunk per parallel job (the job manager's number of them); 1: one job
// (a single import over a folder, as a user most often starts it); 2: one job with the whole process held
// to one core, so that the import's second thread shares it.
enum Mode { kParallel = 0, kOneJob = 1, kOneCore = 2 };

// Holds the calling thread, and so every thread it starts, to the first core it may run on.
class OneCore {
 public:
  explicit OneCore(bool on) : on_(on) {
    if (!on_) return;
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &before_)) {
        CPU_SET(c, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCore() {
    if (on_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  bool on_;
  cpu_set_t before_{};
};

template <typename F>
void in_parallel(const std::vector<fs::path>& files, std::size_t jobs, F&& work) {
  std::vector<std::jthread> threads;
  const std::size_t per = (files.size() + jobs - 1) / jobs;
  for (std::size_t from = 0; from < files.size(); from += per) {
    std::vector<fs::path> chunk(
        files.begin() + static_cast<std::ptrdiff_t>(from),
        files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), from + per)));
    threads.emplace_back([&work, chunk = std::move(chunk)] { work(chunk); });
  }
}

void counters(benchmark::State& state, std::size_t files) {
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeOnly(benchmark::State& state) {
  const Corpus& c = corpus();
  const auto& files = c.files[state.range(0)];
  const auto mode = static_cast<Mode>(state.range(1));
  const SourceOpener open = library_engine_decoder();
  OneCore pin(mode == kOneCore);
  for (auto _ : state) {
    in_parallel(files, mode == kParallel ? c.jobs : 1, [&](const std::vector<fs::path>& chunk) {
      std::vector<float> block;
      for (const auto& p : chunk) {
        auto src = open(p, OpenFallback::Skip, std::nullopt);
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
  counters(state, files.size());
}

void BM_Import(benchmark::State& state) {
  const Corpus& c = corpus();
  const auto& files = c.files[state.range(0)];
  const auto mode = static_cast<Mode>(state.range(1));
  OneCore pin(mode == kOneCore);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = c.root / ("data" + std::to_string(run++));
    auto db = open_database(data / "zorvane.db");
    if (!db.ok()) std::abort();
    LibraryService lib =
        library_with_decoder(library_new(db.value(), data, data / "cache", {}), library_engine_decoder());
    state.ResumeTiming();
    in_parallel(files, mode == kParallel ? c.jobs : 1, [&](const std::vector<fs::path>& chunk) {
      std::vector<std::string> paths;
      for (const auto& p : chunk) paths.push_back(p.string());
      NullJob job;
      if (!library_import_job(job, lib, paths).ok()) std::abort();
    });
    state.PauseTiming();
    fs::remove_all(data);
    state.ResumeTiming();
  }
  counters(state, files.size());
}

// Arguments: format (0 MP3, 1 FLAC), mode.
void cases(benchmark::internal::Benchmark* b) {
  for (int format : {0, 1})
    for (int mode : {kParallel, kOneJob, kOneCore}) b->Args({format, mode});
  b->ArgNames({"format", "mode"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Iterations(2);
}

BENCHMARK(BM_DecodeOnly)->Apply(cases);
BENCHMARK(BM_Import)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
