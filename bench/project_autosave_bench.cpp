// The project-state publisher's tick when no autosave is due, as it runs every 500 ms for as long as the
// program does: on a clean 64-track project, and on a dirty one whose last change is recent. Beside it,
// the cost the tick is allowed: one mutex lock and two readings of the monotonic clock.
//
// The dirty project's clock reads the real monotonic clock (so its cost is counted) but answers a fixed
// instant, so that the tick stays not due however long the benchmark runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/src/project/project_autosave.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_service.h"
#include "app/src/store/store.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

fs::path bench_root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "zv-autosave-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return root;
}

ProjectService open_project(const std::string& name, bool dirty) {
  const MonoTime fixed = std::chrono::steady_clock::now();
  ProjectClock clock{[] { return std::int64_t{1800000000000}; },
                     [fixed] {
                       benchmark::DoNotOptimize(std::chrono::steady_clock::now());
                       return fixed;
                     }};
  auto store = open_database(bench_root() / name / "zorvane.db");
  if (!store.ok()) std::abort();
  ProjectService svc = projects_service_new(store.value(), {}, std::move(clock));
  auto v = project_create_at(svc, bench_root() / name / "Projets", "Session", std::nullopt);
  if (!v.ok()) std::abort();
  std::vector<NewTrack> tracks;
  fs::create_directories(fs::path(v->path) / "media");
  for (int i = 0; i < 64; ++i) {
    const std::string rel = "media/take-" + std::to_string(i) + ".wav";
    std::ofstream(fs::path(v->path) / rel) << "RIFF";
    tracks.push_back(
        NewTrack{"Piste " + std::to_string(i + 1), TrackSource{rel, std::string(64, 'a'), 1000, 48000, 2}});
  }
  if (!project_append_tracks(svc, tracks).ok()) std::abort();
  if (!dirty && !project_save_current(svc, std::nullopt).ok()) std::abort();
  return svc;
}

void BM_AutosaveTickClean(benchmark::State& state) {
  ProjectService svc = open_project("clean", false);
  for (auto _ : state) benchmark::DoNotOptimize(project_autosave_tick(svc));
  project_release_current(svc);
}
BENCHMARK(BM_AutosaveTickClean);

void BM_AutosaveTickNotDue(benchmark::State& state) {
  ProjectService svc = open_project("dirty", true);
  for (auto _ : state) {
    auto view = project_autosave_tick(svc);
    if (view) state.SkipWithError("autosaved");
    benchmark::DoNotOptimize(view);
  }
  project_release_current(svc);
}
BENCHMARK(BM_AutosaveTickNotDue);

// The reference: what the tick is allowed to cost.
void BM_LockAndTwoClockReadings(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    std::lock_guard lock(m);
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
  }
}
BENCHMARK(BM_LockAndTwoClockReadings);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
  return 0;
}
