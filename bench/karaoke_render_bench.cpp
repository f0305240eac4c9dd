// The karaoke video render measured side by side with its reference in the same run: a 3-minute song
// (ZV_BENCH_SECONDS to change) at 640 x 360 (ZV_BENCH_HEIGHT, width 16:9) with the vocals mixed in and a
// tempo change, through a real job manager, against Debian's ffmpeg started alone with the same
// arguments in a prepared folder. The counter backend_share is the CPU time of this process (every
// thread, not the ffmpeg child) over the wall time of the render; target: at most 0.05.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/src/core/child_process.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/karaoke/video_args.h"
#include "app/src/karaoke/video_logo.h"
#include "app/src/karaoke/video_render.h"
#include "bench/job_bench.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

// An unset variable gives `fallback` as it stands; a set one is raised to at least 1. atoi yields
// 0 for text that is not a number, so "abc", "0" and "-5" all become 1.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

const int kSeconds = env_int("ZV_BENCH_SECONDS", 180);
// The integer division by 2 and the multiplication round down to an even number, here and for the
// width: a height of 361 becomes 360, and 480 gives 853, then 852. kWidth reads kHeight, so it
// must stay below it.
const std::uint32_t kHeight = static_cast<std::uint32_t>(env_int("ZV_BENCH_HEIGHT", 360)) / 2 * 2;
const std::uint32_t kWidth = kHeight * 16 / 9 / 2 * 2;

fs::path root() {
  return bench::bench_root("zv-karaoke-render-bench");
}

// Takes the first match in a fixed order of folders and ignores PATH, so both benchmarks start the
// same binary; aborts when there is none.
std::string system_ffmpeg() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (fs::is_regular_file(fs::path(dir) / "ffmpeg")) return (fs::path(dir) / "ffmpeg").string();
  std::abort();
}

// The prepared folder, made once per run with sox.
const fs::path& karaoke_dir() {
  // The static runs sox on the first call only. Both benchmarks make that call before their timing
  // loop, so making the stems is not measured.
  static const fs::path dir = [] {
    const fs::path d = root() / "karaoke";
    fs::create_directories(d);
    const std::string len = std::to_string(kSeconds);
    if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + (d / "instrumental.wav").string() + "' synth " + len +
                     " sine 100 vol 0.5")
                        .c_str()) != 0 ||
        std::system(("sox -n -r 44100 -c 2 -b 16 '" + (d / "vocals.wav").string() + "' synth " + len +
                     " sine 660 vol 0.5")
                        .c_str()) != 0)
      std::abort();
    return d;
  }();
  return dir;
}

// Both benchmarks take their settings from here and differ only in `out`, which keeps the two
// encodes comparable. The single dialogue line ends at 0:03:00 whatever kSeconds is.
karaoke::RenderRequest request(const fs::path& out) {
  karaoke::RenderRequest r;
  r.ass =
      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: "
      "Default,DejaVu "
      "Sans,40\n\n[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: "
      "0,0:00:00.00,0:03:00.00,Default,la la la\n";
  r.out = out.string();
  r.width = kWidth;
  r.height = kHeight;
  r.c0 = "#203040";
  r.c1 = "#a0b0c0";
  r.tempo = 1.25;
  r.vocals = 0.25;
  return r;
}

// User plus system time. RUSAGE_SELF also counts threads that have already ended, so the job's
// thread is still included when this is read after the run.
double cpu_seconds_self() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_FfmpegAlone(benchmark::State& st) {
  const fs::path run_dir = root() / "alone";
  fs::create_directories(run_dir);
  const karaoke::RenderRequest r = request(root() / "alone.mp4");
  // The temporary stream closes at the end of the statement, so the file is complete before ffmpeg
  // starts in this folder.
  std::ofstream(run_dir / "lyrics.ass") << r.ass;
  const auto logo = karaoke::karaoke_logo_png();
  std::ofstream(run_dir / "logo.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(logo.data()), logo.size());
  // The length is that of the output after the tempo change: 180 s at 1.25 gives 144 s.
  const karaoke::VideoRun run{.width = r.width,
                              .height = r.height,
                              .c0 = r.c0,
                              .c1 = r.c1,
                              .duration_s = kSeconds / r.tempo,
                              .tempo = r.tempo,
                              .vocals = r.vocals,
                              .encoder = "libx264",
                              .instrumental = karaoke_dir() / "instrumental.wav",
                              .vocals_file = karaoke_dir() / "vocals.wav",
                              .output = r.out};
  for (auto _ : st) {
    ChildSpec spec;
    spec.program = system_ffmpeg();
    spec.args = karaoke::karaoke_video_args(run);
    spec.env = child_environment_current();
    spec.cwd = run_dir;
    auto child = ChildProcess::spawn(spec);
    if (!child.ok()) std::abort();
    auto status = child.value().wait_exit_for(std::chrono::hours(1));
    // Stops on a failed wait, on no exit within the hour and on an unsuccessful exit, so a broken
    // encode never shows up as a fast one.
    if (!status.ok() || !status.value() || !status.value()->success()) std::abort();
  }
}

void BM_RenderJob(benchmark::State& st) {
  const fs::path out = root() / "job.mp4";
  // ensure_vocals hands back the prepared file at once, so the render's time holds no work to
  // produce vocals.
  const karaoke::RenderInputs inputs{
      .ffmpeg = system_ffmpeg(),
      .karaoke_dir = karaoke_dir(),
      .ensure_vocals = [](JobHandle&) -> AppResult<fs::path> { return karaoke_dir() / "vocals.wav"; }};
  double share = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const fs::path data = root() / "job-data";
    // Each iteration starts with an empty folder and so a new database, made while the timer is
    // paused.
    fs::remove_all(data);
    fs::create_directories(data);
    JobTask task;
    task.kind = "karaoke.render";
    task.params = JsonValue::object();
    // Captures `inputs` and `out` by reference, which holds because run_job_to_done returns only
    // after the job has ended.
    task.body = [&](JobHandle& job) -> AppResult<void> {
      ZV_TRY(karaoke::karaoke_render_prepared(inputs, request(out), job));
      return Ok{};
    };
    st.ResumeTiming();
    const double cpu0 = cpu_seconds_self();
    const auto t0 = std::chrono::steady_clock::now();
    bench::run_job_to_done(std::move(task), data);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // For example, 1.8 s of CPU over a 60 s render gives 0.03. The wall time also covers opening
    // the database and starting the manager.
    share = (cpu_seconds_self() - cpu0) / wall;
  }
  st.counters["backend_share"] = share;
}

// Wall time is reported because the encoding runs in a child process, whose CPU time the
// benchmark's own thread does not show.
BENCHMARK(BM_FfmpegAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RenderJob)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
