// The project jobs measured side by side with their references in the same run:
// - exporting a project holding 1 GiB of media (8 files of 128 MiB) through the job manager, against
//   Info-ZIP's `zip -0 -r -q` of the same folder (goal: at most 1.2 times its time), and against the same
//   followed by a sync of the archive, since the export syncs its archive before renaming it into place;
// - importing that archive, against `unzip -q` into a folder (goal: at most 1.2 times), and against the
//   same followed by a sync of every file, since the import syncs each file before its folder is moved;
// - a render job of a 4-track, 120 s project, against render_project_mix alone on the same plan (goal:
//   at most 1.05 times): what the job adds is the document, the plan, the checks and the log; also the
//   two in alternation with the ratio of their medians, which a shared machine's load cannot tilt.
//
// Files go under ZV_BENCH_DIR when set, else /tmp (the media is written once per run and removed at the
// end; 3 GiB of free space is needed). ZV_BENCH_MEDIA_MIB changes the media size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/project/archive_export.h"
#include "app/src/project/archive_import.h"
#include "app/src/project/project_service.h"
#include "app/src/project/render_jobs.h"
#include "app/src/store/store.h"
#include "bench/shell_command.h"
#include "zorvane-audio/src/render/render.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

fs::path bench_root() {
  static const fs::path root = [] {
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = (fs::path(base ? base : "/tmp") / "zv-project-jobs-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return root;
}

// Built by appending: GCC 12 reports a false -Wrestrict on chained string concatenation at -O3.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

void sh(const std::string& cmd) {
  if (!zv::bench::shell_command_ok(cmd)) std::abort();
}

std::string q(const fs::path& p) {
  return cat({"'", p.native(), "'"});
}

// One job manager and project service over a database of their own; runs a task to its end.
struct Jobs {
  StoreHandle store;
  ProjectService projects;
  std::shared_ptr<JobManager> manager;
  std::mutex mu;
  std::condition_variable cv;
  std::int64_t ended = 0;
  bool done = false;

  Jobs() {
    auto db = open_database(bench_root() / "data" / "zorvane.db");
    if (!db.ok()) std::abort();
    store = db.value();
    projects = projects_service_new(store, {});
    manager = JobManager::start(
                  store, 2,
                  [this](const JobView& v) {
                    if (job_state_unfinished(v.state)) return;
                    std::lock_guard lock(mu);
                    ended = v.id;
                    done = v.state == JobState::Done;
                    cv.notify_all();
                  },
                  nullptr)
                  .value();
  }
  void run(JobTask task) {
    const std::int64_t id = manager->enqueue(std::move(task)).value();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended == id; });
    if (!done) std::abort();
  }
};

Jobs& jobs() {
  static Jobs j;
  return j;
}

std::size_t media_mib() {
  const char* m = std::getenv("ZV_BENCH_MEDIA_MIB");
  return m ? std::max(8, std::atoi(m)) : 1024;
}

// "Demo.zorvane" with its media: incompressible bytes, written once.
const fs::path& project_folder() {
  static const fs::path folder = [] {
    const fs::path f = bench_root() / "Projets" / "Demo.zorvane";
    fs::create_directories(f / "media");
    std::ofstream(f / "project.json")
        << R"({"schemaVersion": 1, "id": "0123456789abcdef", "name": "Demo", "createdAt": 1700000000000,)"
           R"( "modifiedAt": 1700000000000, "masterDb": 0, "playhead": 0, "tracks": []})";
    const std::size_t files = 8, bytes = media_mib() / files << 20;
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < files; ++i) {
      std::ofstream out(f / "media" / cat({"take ", std::to_string(i), ".wav"}), std::ios::binary);
      for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& w : block) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          w = x;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
      }
    }
    return f;
  }();
  return folder;
}

const fs::path& archive() {
  static const fs::path a = [] {
    const fs::path p = bench_root() / "demo.zip";
    jobs().run(project_export_job_spec(jobs().projects, project_folder(), p, false).value());
    return p;
  }();
  return a;
}

// Each benchmark builds its fixtures before its timed loop.
void BM_ExportJob(benchmark::State& state) {
  const fs::path dest = bench_root() / "out.zip";
  const fs::path& folder = project_folder();
  Jobs& j = jobs();
  for (auto _ : state) {
    j.run(project_export_job_spec(j.projects, folder, dest, false).value());
    state.PauseTiming();
    fs::remove(dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (media_mib() << 20)));
}

void BM_ZipStoredReference(benchmark::State& state) {
  const fs::path dest = bench_root() / "ref.zip";
  const fs::path& folder = project_folder();
  const std::string sync = state.range(0) ? cat({" && sync ", q(dest)}) : "";
  for (auto _ : state) {
    sh(cat({"cd ", q(folder.parent_path()), " && zip -0 -r -q ", q(dest), " Demo.zorvane", sync}));
    state.PauseTiming();
    fs::remove(dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (media_mib() << 20)));
}

void BM_ImportJob(benchmark::State& state) {
  const fs::path projects = bench_root() / "imported";
  const fs::path& a = archive();
  Jobs& j = jobs();
  for (auto _ : state) {
    j.run(project_import_job_spec(j.projects, a, projects));
    state.PauseTiming();
    fs::remove_all(projects);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (media_mib() << 20)));
}

void BM_UnzipReference(benchmark::State& state) {
  const fs::path dir = bench_root() / "unzipped";
  const fs::path& a = archive();
  const std::string sync = state.range(0) ? cat({" && find ", q(dir), " -type f -exec sync {} +"}) : "";
  for (auto _ : state) {
    sh(cat({"unzip -q ", q(a), " -d ", q(dir), sync}));
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (media_mib() << 20)));
}

constexpr int kRenderTracks = 4;
constexpr int kRenderSeconds = 120;

// A project of four stereo tracks of 120 s at 48 kHz (two tones and noise each, 16-bit WAV).
const fs::path& render_project() {
  static const fs::path folder = [] {
    const fs::path f = bench_root() / "Projets" / "Mix.zorvane";
    fs::create_directories(f / "media");
    std::string tracks;
    for (int i = 0; i < kRenderTracks; ++i) {
      const std::string n = std::to_string(i);
      const fs::path wav = f / "media" / cat({"t", n, ".wav"});
      sh(cat({"sox -n -r 48000 -b 16 -c 2 ", q(wav), " synth ", std::to_string(kRenderSeconds), " sine ",
              std::to_string(110 * (i + 1)), " sine ", std::to_string(173 * (i + 1)),
              " pinknoise remix 1,3 2,3 gain -24 >/dev/null 2>&1"}));
      tracks += cat(
          {i ? "," : "", R"({"id": "t)", n, R"(", "name": "Piste )", n, R"(", "source": {"path": "media/t)",
           n, R"(.wav", "sha256": "", "durationMs": )", std::to_string(kRenderSeconds * 1000),
           R"(, "sampleRate": 48000, "channels": 2}, "gainDb": -3, "pan": 0.2, "mute": false, "solo": false})"});
    }
    std::ofstream(f / "project.json")
        << R"({"schemaVersion": 1, "id": "0123456789abcdee", "name": "Mix", "createdAt": 1700000000000,)"
           R"( "modifiedAt": 1700000000000, "masterDb": -1, "playhead": 0, "tracks": [)"
        << tracks << "]}";
    return f;
  }();
  return folder;
}

void BM_RenderJob(benchmark::State& state) {
  const fs::path dest = bench_root() / "mix.wav";
  const fs::path& folder = render_project();
  Jobs& j = jobs();
  for (auto _ : state) {
    j.run(project_render_job_spec(j.projects, folder, dest, audio::ExportFormat::Pcm24, 48000, std::nullopt)
              .value());
  }
  state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(state.iterations() * kRenderSeconds),
                                                   benchmark::Counter::kIsRate);
}

void BM_RenderMixAlone(benchmark::State& state) {
  const fs::path dest = bench_root() / "mix-alone.wav";
  audio::RenderInput in;
  for (int i = 0; i < kRenderTracks; ++i)
    in.tracks.push_back(audio::RenderTrack{render_project() / "media" / cat({"t", std::to_string(i), ".wav"}),
                                           project_gain_linear(-3.0f), 0.2f, false, false});
  in.master_gain = project_gain_linear(-1.0f);
  in.rate = 48000;
  for (auto _ : state) {
    if (!audio::render_project_mix(in, audio::ExportFormat::Pcm24, dest, {}).ok()) std::abort();
  }
  state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(state.iterations() * kRenderSeconds),
                                                   benchmark::Counter::kIsRate);
}

// The two above in alternation, so that a shared machine's changing load weighs on both alike: the
// ratio of their median times is the figure the goal is about.
void BM_RenderJobOverMixPaired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const fs::path& folder = render_project();
  audio::RenderInput in;
  for (int i = 0; i < kRenderTracks; ++i)
    in.tracks.push_back(audio::RenderTrack{folder / "media" / cat({"t", std::to_string(i), ".wav"}),
                                           project_gain_linear(-3.0f), 0.2f, false, false});
  in.master_gain = project_gain_linear(-1.0f);
  in.rate = 48000;
  Jobs& j = jobs();
  std::vector<double> job, alone;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    j.run(project_render_job_spec(j.projects, folder, bench_root() / "mix.wav", audio::ExportFormat::Pcm24,
                                  48000, std::nullopt)
              .value());
    const auto t1 = Clock::now();
    if (!audio::render_project_mix(in, audio::ExportFormat::Pcm24, bench_root() / "mix-alone.wav", {}).ok())
      std::abort();
    const auto t2 = Clock::now();
    job.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    alone.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::sort(job.begin(), job.end());
  std::sort(alone.begin(), alone.end());
  state.counters["job_ms"] = job[job.size() / 2];
  state.counters["alone_ms"] = alone[alone.size() / 2];
  state.counters["ratio"] = job[job.size() / 2] / alone[alone.size() / 2];
}

BENCHMARK(BM_ExportJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipStoredReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnzipReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RenderJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RenderMixAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RenderJobOverMixPaired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
  return 0;
}
