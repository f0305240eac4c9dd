// The open project's two hot paths. An edit: the command's argument text read and decoded, the document
// applied (validation, source check, commit) and the answering view written, beside nlohmann parsing and
// dumping the same text; its 99th percentile is reported too. A save: project.json and an automatic
// version written, in a project whose history holds 1,000 versions beside one that holds none, alone and
// with the opening before it (where the newest version is looked up).
//
// Files go under ZV_BENCH_DIR when set (a RAM folder takes the disk out of the comparison), else /tmp.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/src/project/document_json.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_service.h"
#include "app/src/project/version_files.h"
#include "app/src/store/store.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

fs::path bench_root() {
  static const fs::path root = [] {
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = (fs::path(base ? base : "/tmp") / "zv-project-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return root;
}

// A wall clock that moves ten minutes at every reading, so that every save writes its version; `last`
// keeps the latest reading, the name of the version a save just wrote.
ProjectClock stepping_clock(std::shared_ptr<std::atomic<std::int64_t>> last) {
  auto t = std::make_shared<std::atomic<std::int64_t>>(1800000000000);
  return ProjectClock{[t, last] {
                        const std::int64_t now = t->fetch_add(600000);
                        last->store(now);
                        return now;
                      },
                      [] { return std::chrono::steady_clock::now(); }};
}

ProjectService service(const std::string& name, ProjectClock clock) {
  auto store = open_database(bench_root() / name / "zorvane.db");
  if (!store.ok()) std::abort();
  return projects_service_new(store.value(), {}, std::move(clock));
}

// 64 tracks whose sources are files of the project's media folder, as recorded takes are.
std::vector<NewTrack> tracks64(const fs::path& folder) {
  fs::create_directories(folder / "media");
  std::vector<NewTrack> out;
  for (int i = 0; i < 64; ++i) {
    const std::string rel = "media/take-" + std::to_string(i) + ".wav";
    std::ofstream(folder / rel) << "RIFF";
    out.push_back(
        NewTrack{"Piste " + std::to_string(i + 1) + " (prise " + std::to_string(i % 4 + 1) + ")",
                 TrackSource{rel, std::string(64, static_cast<char>('a' + i % 6)), 183000 + i, 48000, 2}});
  }
  return out;
}

struct ApplyFixture {
  ProjectService svc = service("apply", project_clock_system());
  std::vector<std::string> args;  // {"document": ..., "gesture": "g"}, two edits taking turns

  ApplyFixture() {
    auto v = project_create_at(svc, bench_root() / "apply" / "Projets", "Session du samedi",
                               std::string("loops:1"));
    if (!v.ok()) std::abort();
    auto full = project_append_tracks(svc, tracks64(v->path));
    if (!full.ok()) std::abort();
    for (float gain : {-3.0f, -4.5f}) {
      Document d = full->document;
      d.mastering.on = true;
      for (std::size_t i = 0; i < d.tracks.size(); ++i) {
        d.tracks[i].gainDb = gain - 0.1f * static_cast<float>(i);
        d.tracks[i].pan = static_cast<float>(i % 9) / 8.0f - 0.5f;
      }
      args.push_back(R"({"document":)" + document_serialize_compact(d) + R"(,"gesture":"g"})");
    }
  }
};

ApplyFixture& apply_fixture() {
  static ApplyFixture f;
  return f;
}

void BM_ProjectApply64(benchmark::State& state) {
  ApplyFixture& f = apply_fixture();
  std::vector<double> micros;
  std::size_t n = 0, bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string& text = f.args[n++ % 2];
    auto args = json_parse(text);
    auto doc = document_decode(*args.value().find("document"));
    auto view = project_apply_document(f.svc, std::move(doc).value(), std::string("g"));
    std::string answer = project_view_to_json(view.value());
    benchmark::DoNotOptimize(answer.data());
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    bytes += text.size();
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ProjectApply64);

void BM_NlohmannParseDump64(benchmark::State& state) {
  ApplyFixture& f = apply_fixture();
  std::size_t n = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& text = f.args[n++ % 2];
    std::string out = nlohmann::json::parse(text).dump();
    benchmark::DoNotOptimize(out.data());
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_NlohmannParseDump64);

// The versions a save wrote, gone again, so that the history keeps the size the benchmark names.
void trim_history(const fs::path& folder, std::size_t keep) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder / "history")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (std::size_t i = keep; i < files.size(); ++i) fs::remove(files[i]);
}

// A project whose history holds `versions` old version files.
struct SaveFixture {
  std::shared_ptr<std::atomic<std::int64_t>> last = std::make_shared<std::atomic<std::int64_t>>(0);
  ProjectService svc;
  fs::path folder;

  // The version the last save wrote, gone again: the history keeps the size the benchmark names.
  void forget_last_version() const {
    fs::remove(folder / "history" / (std::to_string(last->load()) + ".json"));
  }

  explicit SaveFixture(int versions)
      : svc(service("save-" + std::to_string(versions), stepping_clock(last))) {
    auto v = project_create_at(svc, bench_root() / ("save-" + std::to_string(versions)) / "Projets",
                               "Session", std::nullopt);
    if (!v.ok()) std::abort();
    folder = v->path;
    auto full = project_append_tracks(svc, tracks64(folder));
    if (!full.ok()) std::abort();
    if (!project_save_current(svc, std::nullopt).ok()) std::abort();
    for (int i = 0; i < versions; ++i)
      if (!project_version_write_at(folder, full->document, std::nullopt, true, 1700000000000 + i).ok())
        std::abort();
    trim_history(folder, static_cast<std::size_t>(versions));
  }
};

SaveFixture& save_fixture(int versions) {
  static SaveFixture none(0), many(1000);
  return versions == 0 ? none : many;
}

void BM_ProjectSave(benchmark::State& state) {
  const int versions = static_cast<int>(state.range(0));
  SaveFixture& f = save_fixture(versions);
  if (!project_open_at(f.svc, f.folder).ok()) std::abort();
  for (auto _ : state) {
    auto saved = project_save_current(f.svc, std::nullopt);
    if (!saved.ok()) state.SkipWithError("save failed");
    state.PauseTiming();
    f.forget_last_version();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProjectSave)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Opening, saving and closing: the first save after an opening looks the newest version up.
void BM_ProjectOpenSaveClose(benchmark::State& state) {
  const int versions = static_cast<int>(state.range(0));
  SaveFixture& f = save_fixture(versions);
  project_release_current(f.svc);
  for (auto _ : state) {
    if (!project_open_at(f.svc, f.folder).ok() || !project_save_current(f.svc, std::nullopt).ok() ||
        !project_close_current(f.svc, false).ok())
      state.SkipWithError("open, save or close failed");
    state.PauseTiming();
    f.forget_last_version();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProjectOpenSaveClose)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
  return 0;
}
