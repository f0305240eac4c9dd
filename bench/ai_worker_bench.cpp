// The worker run side by side with the least a parent can do with the same child.
// - Relay: 200,000 progress lines and a result, relayed by ai_worker_run (reader thread, channel, JSON
//   reading of every line, the progress callback), against child_line_read reading the same child's
//   output alone on one thread. The child is `cat` of a prepared file, the fastest producer there is, so
//   the relay's own cost is all that differs. Goal: at most 2 times the reference's time.
// - Idle: a worker silent for 10 s, then a result: the processor time this process spends over the run,
//   against the same child awaited by a blocking wait. Goal: under 1 % of a core.
// The runtime folder is made once under /tmp and removed at exit.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/src/ai/worker_run.h"
#include "app/src/core/child_line.h"
#include "app/src/core/child_process.h"
#include "zorvane-base/src/json/json_value.h"

namespace {

namespace fs = std::filesystem;
constexpr int kLines = 200'000;

struct Workspace {
  fs::path root;
  Workspace() {
    char tmpl[] = "/tmp/zv-ai-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::ofstream lines(root / "lines.txt");
    for (int i = 0; i < kLines; ++i)
      lines << "{\"event\": \"progress\", \"value\": " << (i % 10000) / 10000.0 << "}\n";
    lines << R"({"event": "result", "protocol": 1})"
          << "\n";
    fs::create_directories(root / "venv" / "bin");
    std::ofstream(root / "venv" / "pyvenv.cfg") << "version = 3.11.2\n";
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The interpreter as a script with `body`.
  void interpreter(const std::string& body) const {
    const fs::path python = root / "venv" / "bin" / "python";
    std::ofstream(python, std::ios::trunc) << "#!/bin/sh\n" << body;
    fs::permissions(python, fs::perms(0755));
  }
  fs::path python() const { return root / "venv" / "bin" / "python"; }
};

const Workspace& workspace() {
  static Workspace w;
  return w;
}

zv::JsonValue request() {
  zv::JsonValue r = zv::JsonValue::object();
  r.set("cmd", "health");
  return r;
}

zv::ChildProcess start_reference() {
  zv::ChildSpec spec;
  spec.program = workspace().python();
  spec.env = zv::child_environment_current();
  spec.in = zv::ChildStdio::Pipe;
  spec.out = zv::ChildStdio::Pipe;
  spec.err = zv::ChildStdio::Pipe;
  return zv::ChildProcess::spawn(spec).value();
}

void BM_Relay_WorkerRun(benchmark::State& state) {
  const Workspace& w = workspace();
  w.interpreter("exec cat '" + (w.root / "lines.txt").string() + "'\n");
  std::int64_t calls = 0;
  for (auto _ : state) {
    auto r = zv::ai_worker_run(
        w.root, request(), nullptr, [&](double) { ++calls; }, std::nullopt);
    if (!r.ok()) state.SkipWithError("the run failed");
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

void BM_Relay_Reference_ChildLineRead(benchmark::State& state) {
  const Workspace& w = workspace();
  w.interpreter("exec cat '" + (w.root / "lines.txt").string() + "'\n");
  std::int64_t lines = 0;
  for (auto _ : state) {
    zv::ChildProcess child = start_reference();
    zv::FdLineReader reader(child.take_stdout(), true);
    for (;;) {
      auto line = zv::child_line_read(reader);
      if (!line.ok() || !line.value()) break;
      ++lines;
    }
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The share of one core this process spent while `run` took its wall time.
template <typename Run>
void core_share(benchmark::State& state, Run&& run) {
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    run();
    cpu += process_cpu_seconds() - cpu_start;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["core %"] = 100.0 * cpu / wall;
  state.counters["cpu ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
}

void BM_Idle_WorkerRun(benchmark::State& state) {
  const Workspace& w = workspace();
  w.interpreter("read r; sleep 10; echo '{\"event\": \"result\"}'\n");
  core_share(state, [&] {
    auto r = zv::ai_worker_run(
        w.root, request(), nullptr, [](double) {}, std::nullopt);
    if (!r.ok()) state.SkipWithError("the run failed");
  });
}

void BM_Idle_Reference_BlockingWait(benchmark::State& state) {
  const Workspace& w = workspace();
  w.interpreter("read r; sleep 10; echo '{\"event\": \"result\"}'\n");
  core_share(state, [&] {
    zv::ChildProcess child = start_reference();
    (void)::write(child.stdin_fd(), "{\"cmd\":\"health\"}\n", 17);
    (void)child.wait_exit_for(std::chrono::seconds(30));
  });
}

}  // namespace

BENCHMARK(BM_Relay_WorkerRun)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Relay_Reference_ChildLineRead)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Idle_WorkerRun)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Idle_Reference_BlockingWait)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
