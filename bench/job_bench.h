// What the benchmarks of jobs share: a scratch folder for the run, one task carried through a real job
// manager to its end, and the peak memory of a job measured in a fresh process of the benchmark.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/src/jobs/job_manager.h"
#include "app/src/store/store.h"

namespace zv::bench {

// A new folder named after `name` under ZV_BENCH_DIR when set (a RAM folder takes the disk out of the
// comparison), else /tmp; the same folder for the whole run.
inline std::filesystem::path bench_root(const char* name) {
  static const std::filesystem::path root = [name] {
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string leaf = name;
    leaf += "-XXXXXX";
    std::string tmpl = (std::filesystem::path(base ? base : "/tmp") / leaf).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return root;
}

// Runs one task through a job manager over a database of its own in `data`; aborts unless it is done.
// Returns once the manager has let go of everything, so that the next run starts clean.
inline void run_job_to_done(JobTask task, const std::filesystem::path& data) {
  auto db = open_database(data / "zorvane.db");
  if (!db.ok()) std::abort();
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false, done = false;
  auto jobs = JobManager::start(
                  db.value(), 1,
                  [&](const JobView& v) {
                    if (job_state_unfinished(v.state)) return;
                    std::lock_guard lock(mu);
                    ended = true;
                    done = v.state == JobState::Done;
                    cv.notify_all();
                  },
                  nullptr)
                  .value();
  if (!jobs->enqueue(std::move(task)).ok()) std::abort();
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return ended; });
  if (!done) std::abort();
  lock.unlock();
  while (jobs.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Peak resident memory, in KiB, of this benchmark program started again with `args` (its child mode
// runs one job and ends with print_peak_kib); aborts when the child fails.
inline long child_peak_kib(const std::vector<std::string>& args) {
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
  std::string cmd = "'";
  cmd += std::filesystem::read_symlink("/proc/self/exe").string();
  cmd += "'";
  for (const auto& a : args) {
    cmd += " '";
    cmd += a;
    cmd += "'";
  }
  std::FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) std::abort();
  long kib = -1;
  if (std::fscanf(out, "%ld", &kib) != 1) std::abort();
  if (::pclose(out) != 0) std::abort();
  return kib;
}

// The child's side: its peak resident memory so far, in KiB, on standard output.
inline void print_peak_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%ld\n", ru.ru_maxrss);
}

}  // namespace zv::bench
