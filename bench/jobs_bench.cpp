// 1,000 no-op jobs through the manager with 7 slots, beside 1,000 bare threads started 7 at a time (the
// floor: what the threads alone cost); and 1,000,000 progress reports from 4 job threads, beside the same
// number of lock/store/unlock rounds on one mutex, with the events per second per job as a counter.
// Reference: bare threads and a bare mutex are the least any manager built on them can cost; goals:
// <= 1 s for the jobs, <= 0.3 s for the reports, at most 10 events per second per job.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/store/store.h"

namespace {

namespace fs = std::filesystem;

struct TempDb {
  fs::path dir;
  zv::StoreHandle store;
  TempDb() {
    std::string tmpl = (fs::temp_directory_path() / "zv-jobs-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    store = zv::open_database(dir / "zorvane.db").value();
  }
  ~TempDb() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

class Countdown {
 public:
  explicit Countdown(int n) : n_(n) {}
  void done() {
    std::lock_guard lock(m_);
    if (--n_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return n_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_;
};

void BM_jobs_1000_noop_7_slots(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<TempDb>();
    Countdown finished(1000);
    auto jobs = zv::JobManager::start(
                    db->store, 7,
                    [&](const zv::JobView& v) {
                      if (v.state == zv::JobState::Done) finished.done();
                    },
                    nullptr)
                    .value();
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) {
      zv::JobTask t;
      t.kind = "bench.noop";
      t.params = zv::JsonValue::object();
      t.body = [](zv::JobHandle&) -> zv::AppResult<void> { return zv::Ok{}; };
      if (!jobs->enqueue(std::move(t)).ok()) state.SkipWithError("enqueue failed");
    }
    finished.wait();
    state.PauseTiming();
    while (jobs.use_count() > 1) std::this_thread::yield();
    jobs.reset();
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_jobs_1000_noop_7_slots)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_bare_threads_1000_7_at_a_time(benchmark::State& state) {
  for (auto _ : state) {
    for (int round = 0; round < 1000; round += 7) {
      std::vector<std::thread> ts;
      for (int i = round; i < std::min(round + 7, 1000); ++i)
        ts.emplace_back([] { benchmark::ClobberMemory(); });
      for (auto& t : ts) t.join();
    }
  }
}
BENCHMARK(BM_bare_threads_1000_7_at_a_time)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_progress_1M_reports_4_threads(benchmark::State& state) {
  TempDb db;
  std::atomic<std::int64_t> events{0};
  auto jobs = zv::JobManager::start(
                  db.store, 4,
                  [&](const zv::JobView& v) {
                    if (v.state == zv::JobState::Running) ++events;
                  },
                  nullptr)
                  .value();
  double seconds = 0;
  for (auto _ : state) {
    Countdown finished(4);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    const auto t0 = std::chrono::steady_clock::now();
    for (int j = 0; j < 4; ++j) {
      zv::JobTask t;
      t.kind = "bench.progress";
      t.params = zv::JsonValue::object();
      t.body = [&](zv::JobHandle& h) -> zv::AppResult<void> {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 250'000; ++i) h.report_progress(i / 250'000.0, std::nullopt);
        finished.done();
        return zv::Ok{};
      };
      (void)jobs->enqueue(std::move(t));
    }
    while (ready.load() < 4) std::this_thread::yield();
    go = true;
    finished.wait();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Progress events of one job run (its start event left out): the first report, then at most one per
  // 100 ms, so at most 1 + run time / 100 ms.
  const double runs = 4.0 * static_cast<double>(state.iterations());
  state.counters["progress_events_per_job"] = (static_cast<double>(events.load()) - runs) / runs;
  state.counters["bound_per_job"] = 1.0 + seconds / static_cast<double>(state.iterations()) / 0.1;
  while (jobs.use_count() > 1) std::this_thread::yield();
}
BENCHMARK(BM_progress_1M_reports_4_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_mutex_1M_rounds_4_threads(benchmark::State& state) {
  std::mutex m;
  double value = 0;
  for (auto _ : state) {
    std::vector<std::thread> ts;
    for (int j = 0; j < 4; ++j) {
      ts.emplace_back([&] {
        for (int i = 0; i < 250'000; ++i) {
          std::lock_guard lock(m);
          value = i / 250'000.0;
        }
      });
    }
    for (auto& t : ts) t.join();
  }
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_mutex_1M_rounds_4_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
