// The installation job end to end inside a job manager whose clock lets every progress report through:
// the test uv from a loopback server, a venv of Debian's python3, the real worker's health check.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "app/src/ai/install_job.h"
#include "app/src/ai/requirements.h"
#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/ai/tests/uv_fixture.h"
#include "app/src/ai/uv_step.h"
#include "app/src/core/child_readers.h"
#include "app/src/core/clock.h"
#include "app/src/core/dir_walk.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/store/jobs_db.h"
#include "testing/loopback_server.h"
#include "testing/needs_test_hooks.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::file_text;
using testing::pids_written;
using testing::process_ended;
using testing::write_text;

// One point of the bar. The step is empty in the closing report, and may be in the first one.
struct Report {
  double progress;
  std::optional<std::string> step;
};

class InstallRun : public ::testing::Test {
 protected:
  // Builds the database, the job manager and the runtime state, then serves a good archive, so a
  // test can call start() at once. The rebuild table goes to the task factory before the retry is
  // registered in it; this works because both use the one shared table.
  void SetUp() override {
    ZV_NEEDS_TEST_HOOKS(
        "the test uv archive of ZORVANE_TEST_UV_URL, ZORVANE_TEST_UV_SIZE and ZORVANE_TEST_UV_SHA256");
    ASSERT_TRUE(server_.ok());
    auto s = open_database(dir_.path() / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
    table_ = std::make_shared<JobRebuildTable>();
    // Each reading of the clock a second later: no progress report is held back.
    auto clock = [this] { return MonoInstant(std::chrono::seconds(++ticks_)); };
    auto m = JobManager::start(store_, 2, events_.sink(), job_task_factory(table_), clock);
    ASSERT_TRUE(m.ok());
    jobs_ = m.value();
    // Counts change notices in changes_. The tests expect one for each job that ends, whether
    // done, failed or cancelled.
    state_ = AiRuntimeState{
        dir_.path() / "ai-runtime",
        ChangeNotifier("ai:changed", [this](const std::string&, const std::string&) { ++changes_; })};
    ai_runtime_register_retry(*table_, state_);
    // This folder works in both directions: tests put control files into it, and the test uv
    // leaves its call logs and pids there.
    ctl_ = dir_.path() / "uv-control";
    fs::create_directories(ctl_);
    ::setenv("FAKE_UV_DIR", ctl_.c_str(), 1);
    serve("uv.tar.gz");
  }
  void TearDown() override {
    // Job threads use the clock and the notifier, which capture this fixture, and may read the
    // environment. They have to be gone before the variables are unset and the members destroyed.
    testing::wait_threads_gone(jobs_);
    for (const char* v :
         {"ZORVANE_TEST_UV_URL", "ZORVANE_TEST_UV_SIZE", "ZORVANE_TEST_UV_SHA256", "FAKE_UV_DIR"})
      ::unsetenv(v);
  }

  // Packs the test uv and points the installation at it.
  void serve(const std::string& name, const std::optional<std::string>& digest = std::nullopt) {
    // Size and digest are taken from the packed file, so packing has to come first. A digest
    // passed in replaces the real one, which makes an otherwise good archive fail its check.
    const fs::path archive = server_.root() / name;
    ASSERT_TRUE(testing::pack_fake_uv(dir_.path() / "pack", archive, ZV_PYTHON));
    ::setenv("ZORVANE_TEST_UV_URL", server_.url(name).c_str(), 1);
    ::setenv("ZORVANE_TEST_UV_SIZE", std::to_string(fs::file_size(archive)).c_str(), 1);
    ::setenv("ZORVANE_TEST_UV_SHA256", digest.value_or(testing::sha256_of(archive)).c_str(), 1);
  }
  // The file name is spelled out, so it has to match the name the installation gives its download;
  // the resume test plants a partial file here.
  fs::path archive_on_disk() const { return state_.dir / "downloads" / "uv-0.13.12.tar.gz"; }

  // A function that returns a value cannot use ASSERT, so a refused job is recorded as a failure
  // and gives -1.
  std::int64_t start(Variant v) {
    auto id = jobs_->enqueue(ai_runtime_install_job_spec(state_, v));
    EXPECT_TRUE(id.ok());
    return id.ok() ? id.value() : -1;
  }
  // Polls the snapshot until the job is in a finished state and returns that view. On a timeout
  // the test is marked failed and a default view comes back, so callers still check the state.
  JobView ended(std::int64_t id, std::chrono::seconds bound = 60s) {
    JobView out;
    EXPECT_TRUE(eventually(
        [&] {
          for (const JobView& v : jobs_->list_snapshot())
            if (v.id == id && !job_state_unfinished(v.state)) return out = v, true;
          return false;
        },
        bound))
        << "job " << id << " did not end";
    return out;
  }
  // Empty both for a job without a step and for an id that is not in the snapshot.
  std::optional<std::string> current_step(std::int64_t id) {
    for (const JobView& v : jobs_->list_snapshot())
      if (v.id == id) return v.step;
    return std::nullopt;
  }
  // Every progress report of the job while it ran, in order, repeats folded.
  std::vector<Report> reports(std::int64_t id) {
    // Works from the recorded events rather than the snapshot, so short steps are not missed.
    // Views in states other than Running and Done are dropped, and a view that repeats both
    // progress and step of the last kept one is folded into it.
    std::vector<Report> out;
    for (const JobView& v : events_.of(id)) {
      if (v.state != JobState::Running && v.state != JobState::Done) continue;
      if (!out.empty() && out.back().progress == v.progress && out.back().step == v.step) continue;
      out.push_back({v.progress, v.step});
    }
    return out;
  }
  // The job's own log lines as "level code {params}", the manager's info lines left out.
  std::vector<std::string> entries(std::int64_t id) {
    std::vector<std::string> out;
    // Read from the store, so this sees what was persisted for the job.
    const std::vector<LogEntry> log = job_log_list(*store_, id).value();
    for (const LogEntry& e : log) {
      if (e.code.starts_with("jobs.")) continue;
      // The parameters are rebuilt as one JSON object so that a whole entry can be compared as a
      // single string.
      JsonValue params = JsonValue::object();
      for (const auto& [k, v] : e.params) params.set(k, v);
      out.push_back(std::string(log_level_name(e.level)) + " " + e.code + " " + json_write(params));
    }
    return out;
  }
  // The test uv's record of a step: its arguments, and its environment by name.
  struct Call {
    // Filled by call_of from lines of the form name=value; arg and env may occur many times, and
    // the arguments keep their order.
    std::string program, in, out;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  std::optional<Call> call_of(const std::string& step) {
    // No log means that the step was not run, which the tests use to prove that a step was
    // skipped.
    if (!fs::exists(ctl_ / (step + ".log"))) return std::nullopt;
    Call c;
    std::istringstream in(file_text(ctl_ / (step + ".log")));
    for (std::string line; std::getline(in, line);) {
      // Splits at the first equals sign, so values may contain more of them. For "env=A=b=c" the
      // key is "env" and the value "A=b=c", which the env branch splits again into "A" and "b=c".
      const auto eq = line.find('=');
      const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      if (k == "program") c.program = v;
      if (k == "stdin") c.in = v;
      if (k == "stdout") c.out = v;
      if (k == "arg") c.args.push_back(v);
      if (k == "env") c.env[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
    }
    return c;
  }
  // The logs outlive a job. Without this, a log from an earlier job would look like a call made by
  // the next one.
  void clear_calls() {
    for (const char* s : {"python", "venv", "packages"}) fs::remove(ctl_ / (std::string(s) + ".log"));
  }
  // For several controls the mere presence of the file is the signal, hence the empty default
  // text.
  void control(const std::string& file, const std::string& text = "") { write_text(ctl_ / file, text); }

  // Declaration order matters: the server's root is built from dir_, and events_ and ticks_ come
  // before jobs_ so that they are destroyed after the manager that uses them.
  testing::TempDir dir_;
  zv::testing::LoopbackServer server_{dir_.path() / "served"};
  StoreHandle store_;
  testing::Events events_;
  std::atomic<std::int64_t> ticks_{0};
  std::shared_ptr<JobRebuildTable> table_;
  JobManagerHandle jobs_;
  AiRuntimeState state_;
  std::atomic<int> changes_{0};
  fs::path ctl_;
};

TEST_F(InstallRun, CpuFromAResumedDownloadThenCudaOverIt) {
  // The archive's first 1,000 bytes are already there.
  const std::string served = file_text(server_.root() / "uv.tar.gz");
  // Makes sure the planted 1,000 bytes are a small part of the archive, leaving a real remainder
  // to fetch.
  ASSERT_GT(served.size(), 50'000u);
  write_text(archive_on_disk(), served.substr(0, 1000));
  ::setenv("ZV_KEPT_VARIABLE", "kept", 1);
  ::setenv("UV_INDEX_URL", "https://steer.invalid/simple", 1);
  ::setenv("VIRTUAL_ENV", "/steer", 1);

  // The times before and after bracket the installed_at value of the record.
  const std::int64_t before = now_unix_ms();
  const std::int64_t id = start(Variant::Cpu);
  const JobView end = ended(id);
  const std::int64_t after = now_unix_ms();
  ASSERT_EQ(end.state, JobState::Done) << (end.error ? job_error_serialize(*end.error) : "");
  EXPECT_FALSE(end.pausable);
  EXPECT_EQ(changes_.load(), 1);

  // One request, resuming.
  const auto requests = server_.requests_for("/uv.tar.gz");
  // A restart from zero or a second attempt would show up here as another request or a different
  // range.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json_write(*requests[0].find("headers")->find("Range")), "\"bytes=1000-\"");

  // The bar, in order.
  const std::vector<Report> r = reports(id);
  ASSERT_FALSE(r.empty());
  // The first report may come from the job's start and carry no step; skip it if so. From here on,
  // i walks through the reports and each block consumes its own step.
  std::size_t i = r[0].step ? 0 : 1;  // the start, before the body reported
  const std::size_t download_from = i;
  for (; i < r.size() && r[i].step == "ai.downloadingUv"; ++i) EXPECT_LE(r[i].progress, 0.04);
  EXPECT_GT(i, download_from);
  // The resumed bytes count from the first report. With an archive of 100,000 bytes it would be
  // 1000 * 0.04 / 100,000 = 0.0004.
  EXPECT_DOUBLE_EQ(r[download_from].progress, 1000 * 0.04 / static_cast<double>(served.size()));
  ASSERT_LT(i, r.size());
  EXPECT_EQ(r[i].step, "ai.installingPython");
  // Moving on by exactly one also proves that this step reports once, because the loop below
  // expects the packages step next.
  EXPECT_DOUBLE_EQ(r[i++].progress, 0.05);
  const std::size_t packages_from = i;
  for (; i < r.size() && r[i].step == "ai.installingPackages"; ++i) {
    EXPECT_GE(r[i].progress, 0.1);
    // 0.884 is 0.1 + 0.8 * 0.98, the cap of the package estimate, so the bar cannot pass the 0.92
    // of the check that follows.
    EXPECT_LE(r[i].progress, 0.884 + 1e-12);
  }
  EXPECT_GT(i, packages_from);
  EXPECT_DOUBLE_EQ(r[packages_from].progress, 0.1);  // the first poll, before the cache grew
  // Exactly the check, the cleaning and the end remain, so a step out of order or a late package
  // report fails here.
  ASSERT_EQ(r.size() - i, 3u);
  EXPECT_EQ(r[i].step, "ai.checking");
  EXPECT_DOUBLE_EQ(r[i].progress, 0.92);
  EXPECT_EQ(r[i + 1].step, "ai.cleaning");
  EXPECT_DOUBLE_EQ(r[i + 1].progress, 0.97);
  EXPECT_FALSE(r[i + 2].step.has_value());
  EXPECT_DOUBLE_EQ(r[i + 2].progress, 1.0);

  // The three calls of uv.
  const fs::path rt = state_.dir;
  // The arguments are compared whole and in order, so a dropped flag such as --require-hashes
  // fails the test.
  const struct {
    const char* step;
    std::vector<std::string> args;
  } calls[] = {
      {"python", {"python", "install", "3.12.16", "--no-bin", "--no-registry"}},
      {"venv",
       {"venv", "--python", "3.12.16", "--managed-python", "--no-python-downloads", "--clear",
        (rt / "venv").string()}},
      {"packages",
       {"pip", "sync", "--require-hashes", "--no-progress", "--python", (rt / "venv/bin/python").string(),
        (rt / "requirements.txt").string()}},
  };
  for (const auto& c : calls) {
    // A mutable copy, because the lookups below use operator[] on the map. A variable that is
    // absent reads as an empty string and so fails its comparison.
    auto call = call_of(c.step);
    ASSERT_TRUE(call) << c.step;
    EXPECT_EQ(call->args, c.args) << c.step;
    EXPECT_EQ(call->program, (rt / "uv" / "uv").string());
    EXPECT_EQ(call->in, "/dev/null");
    EXPECT_EQ(call->out, "/dev/null");
    EXPECT_EQ(call->env["UV_CACHE_DIR"], (rt / "cache").string());
    EXPECT_EQ(call->env["UV_PYTHON_INSTALL_DIR"], (rt / "python").string());
    EXPECT_EQ(call->env["UV_NO_CONFIG"], "1");
    // An ordinary variable of the parent process gets through, so the environment is inherited and
    // then trimmed, not built from nothing.
    EXPECT_EQ(call->env["ZV_KEPT_VARIABLE"], "kept");
    for (std::string_view name : kUvRemovedVariables)
      EXPECT_FALSE(call->env.count(std::string(name))) << name;
  }
  ::unsetenv("UV_INDEX_URL");
  ::unsetenv("VIRTUAL_ENV");

  // What stays, and the record.
  EXPECT_FALSE(fs::exists(rt / "downloads"));
  // Downloads and cache are gone after a success; a cancelled job keeps them, as a later test
  // checks.
  EXPECT_FALSE(fs::exists(rt / "cache"));
  EXPECT_EQ(file_text(rt / "requirements.txt"), ai_requirements_text(Variant::Cpu));
  const std::string record = file_text(rt / "runtime.json");
  EXPECT_TRUE(record.starts_with("{\n  \"variant\": \"cpu\",\n")) << record;
  auto info = runtime_info_from_json(record);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().variant, Variant::Cpu);
  EXPECT_GE(info.value().installed_at, before);
  EXPECT_LE(info.value().installed_at, after);
  // The size covers the runtime folder without runtime.json itself, so the record's own length is
  // taken off the total measured now.
  EXPECT_EQ(info.value().size_bytes, dir_size_bytes(rt) - record.size());
  // The health comes from a real interpreter, so its versions depend on the machine. The test
  // checks that a torch version is present and then reuses the recorded values for the expected
  // log line.
  EXPECT_FALSE(info.value().health.torch.empty());
  EXPECT_EQ(info.value().health.protocol, 1u);
  const Health health = info.value().health;
  EXPECT_EQ(entries(id),
            std::vector<std::string>{"info ai.installed {\"device\":\"" + health.device.value_or("CPU") +
                                     "\",\"torch\":\"" + health.torch + "\"}"});

  // cuda over it: the venv is kept, the cpu record stands until the end.
  clear_calls();
  // Holds the packages step open so that the state in the middle of the job can be looked at. The
  // pids file tells when the step has been reached.
  control("packages.sleep");
  const std::int64_t cuda = start(Variant::Cuda);
  ASSERT_TRUE(eventually([&] { return fs::exists(ctl_ / "packages.pids"); }));
  EXPECT_EQ(current_step(cuda), "ai.installingPackages");
  EXPECT_EQ(ai_runtime_info_read(rt).value().variant, Variant::Cpu);
  // The requirements are already those of the new variant while the record still names the old
  // one. The requirements file therefore does not tell what is installed; the record does.
  EXPECT_EQ(file_text(rt / "requirements.txt"), ai_requirements_text(Variant::Cuda));
  const std::vector<pid_t> sleeping = pids_written(ctl_ / "packages.pids");
  // The first pid is the test uv, the second its sleeping child. Ending the child alone lets the
  // step finish normally.
  ASSERT_EQ(sleeping.size(), 2u);
  ::kill(sleeping[1], SIGTERM);  // the step goes on
  const JobView cuda_end = ended(cuda);
  ASSERT_EQ(cuda_end.state, JobState::Done) << (cuda_end.error ? job_error_serialize(*cuda_end.error) : "");
  // The venv of the first installation is reused, so the venv step is skipped while the python
  // step runs again.
  EXPECT_FALSE(call_of("venv"));
  EXPECT_TRUE(call_of("python"));
  EXPECT_EQ(ai_runtime_info_read(rt).value().variant, Variant::Cuda);
  const auto log = entries(cuda);
  ASSERT_EQ(log.size(), 2u);
  // CUDA that does not work is a warning and not a failure: the job is done and the record says
  // Cuda. The detail is expected to equal the error found in the CPU run's health check, or "-" if
  // there was none.
  EXPECT_EQ(log[0], "warn ai.cudaNotWorking {\"detail\":\"" + health.cuda_error.value_or("-") + "\"}");
  EXPECT_TRUE(log[1].starts_with("info ai.installed ")) << log[1];
  EXPECT_EQ(changes_.load(), 2);
}

TEST_F(InstallRun, AFailedStepLogsItsTextAndTheRetryDoesNotFetchAgain) {
  // An earlier record stays through every failure.
  write_text(state_.dir / "runtime.json", testing::runtime_json());
  // The detail in the error is the last line of stderr that is not blank, trimmed: the packages
  // text yields "error: hash mismatch for torch" although blank lines follow it. Empty stderr
  // gives an empty detail.
  const struct {
    const char* step;
    const char* stderr_text;
    const char* detail;
  } cases[] = {
      {"packages", "Resolved 46 packages\n  error: hash mismatch for torch  \n\n   \n",
       "error: hash mismatch for torch"},
      {"python", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // The control file's text is what the test uv writes to stderr before it fails.
    control(std::string(c.step) + ".fail", c.stderr_text);
    const std::int64_t id = start(Variant::Cpu);
    const JobView end = ended(id);
    ASSERT_EQ(end.state, JobState::Failed);
    ASSERT_TRUE(end.error);
    EXPECT_EQ(job_error_serialize(*end.error),
              std::string(R"({"code":"ai.installFailed","params":{"detail":")") + c.detail + R"(","step":")" +
                  c.step + "\"}}");
    // The log gets the whole stderr text as child_stderr_text shapes it, while the job error
    // carries just the one line.
    const std::string whole = child_stderr_text(c.stderr_text);
    const auto log = entries(id);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "error ai.detail " + json_write(JsonValue::object().set("detail", whole)));
    EXPECT_EQ(file_text(state_.dir / "runtime.json"), testing::runtime_json());
    // A control file left behind would make the retry fail at the same step again.
    fs::remove(ctl_ / (std::string(c.step) + ".fail"));
  }
  EXPECT_EQ(changes_.load(), 2);

  // The retry: the archive is complete on disk and verified without a request.
  server_.clear_requests();
  // The last job in the snapshot is taken to be the python failure just made. The retry runs under
  // an id of its own, which is the one to wait for.
  auto retried = jobs_->retry(jobs_->list_snapshot().back().id);
  ASSERT_TRUE(retried.ok()) << job_error_serialize(retried.error());
  const JobView end = ended(retried.value());
  EXPECT_EQ(end.state, JobState::Done) << (end.error ? job_error_serialize(*end.error) : "");
  EXPECT_TRUE(server_.requests().empty());
  // A difference from the planted text shows that the successful retry replaced the earlier
  // record.
  EXPECT_NE(file_text(state_.dir / "runtime.json"), testing::runtime_json());
}

TEST_F(InstallRun, AChildHoldingTheErrorPipeDoesNotHoldTheJob) {
  // Two lines of stderr, of which the last has to become the detail even though the pipe does not
  // reach its end.
  control("python.fail", "first\nlast words\n");
  control("python.hold");
  const std::int64_t id = start(Variant::Cpu);
  // The child sleeps for 300 s with the pipe open; the job ends on the bounded wait.
  const JobView end = ended(id, 30s);
  ASSERT_EQ(end.state, JobState::Failed);
  EXPECT_EQ(end.error->params.at("detail"), "last words");
  const std::vector<pid_t> pids = pids_written(ctl_ / "python.pids");
  ASSERT_EQ(pids.size(), 2u);
  // The child would sleep on for minutes by itself, so its end shows that the job stops what the
  // failed step left running.
  EXPECT_TRUE(eventually([&] { return process_ended(pids[1]); }));
}

TEST_F(InstallRun, ArchiveFailures) {
  // A digest that is not the archive's: the download is refused and removed.
  serve("uv.tar.gz", std::string(64, 'a'));
  std::int64_t id = start(Variant::Cpu);
  JobView end = ended(id);
  ASSERT_EQ(end.state, JobState::Failed);
  EXPECT_EQ(end.error->code, "modules.checksumMismatch");
  // A file with a wrong digest must not stay, or the next attempt would find a bad archive on
  // disk.
  EXPECT_FALSE(fs::exists(archive_on_disk()));

  // An archive without uv.
  const fs::path other = dir_.path() / "other";
  // An archive holding some other program. Its size and digest are given correctly below, so it
  // passes the check and the failure comes from its contents.
  write_text(other / "bin" / "ruff", "x");
  ASSERT_EQ(std::system(("tar -C '" + other.string() + "' -czf '" +
                         (server_.root() / "none.tar.gz").string() + "' bin")
                            .c_str()),
            0);
  ::setenv("ZORVANE_TEST_UV_URL", server_.url("none.tar.gz").c_str(), 1);
  ::setenv("ZORVANE_TEST_UV_SIZE", std::to_string(fs::file_size(server_.root() / "none.tar.gz")).c_str(), 1);
  ::setenv("ZORVANE_TEST_UV_SHA256", testing::sha256_of(server_.root() / "none.tar.gz").c_str(), 1);
  id = start(Variant::Cpu);
  end = ended(id);
  ASSERT_EQ(end.state, JobState::Failed);
  EXPECT_EQ(end.error->code, "project.invalidArchive");
  EXPECT_TRUE(fs::exists(archive_on_disk()));  // complete and verified: kept for the next attempt
  EXPECT_EQ(changes_.load(), 2);
}

TEST_F(InstallRun, CancelStopsUvAndTheHealthCheck) {
  // During the packages: uv and its child go; what was fetched and made stays.
  control("packages.sleep");
  std::int64_t id = start(Variant::Cpu);
  // Waiting for the pids file makes sure that uv and its child are running before the cancel.
  ASSERT_TRUE(eventually([&] { return fs::exists(ctl_ / "packages.pids"); }));
  const std::vector<pid_t> pids = pids_written(ctl_ / "packages.pids");
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_TRUE(jobs_->cancel(id).ok());
  JobView end = ended(id);
  EXPECT_EQ(end.state, JobState::Cancelled);
  // Both processes are checked, since stopping uv alone would leave its child behind.
  EXPECT_TRUE(eventually([&] { return process_ended(pids[0]) && process_ended(pids[1]); }));
  for (const char* kept : {"cache", "downloads", "uv"}) EXPECT_TRUE(fs::exists(state_.dir / kept)) << kept;
  // A cancelled first installation leaves no record, so the folders that stay cannot be taken for
  // a finished runtime.
  EXPECT_FALSE(fs::exists(state_.dir / "runtime.json"));
  EXPECT_EQ(changes_.load(), 1);

  // During the health check: the worker goes.
  fs::remove(ctl_ / "packages.sleep");
  // An existing venv would be kept and its step skipped. Removing it makes the venv step run, and
  // that is where the slowpython control takes effect.
  fs::remove_all(state_.dir / "venv");
  control("venv.slowpython");
  id = start(Variant::Cpu);
  ASSERT_TRUE(eventually([&] { return fs::exists(ctl_ / "python.pid"); }));
  // Confirms that the recorded pid belongs to the health check and not to an earlier step.
  EXPECT_EQ(current_step(id), "ai.checking");
  const std::vector<pid_t> worker = pids_written(ctl_ / "python.pid");
  ASSERT_EQ(worker.size(), 1u);
  ASSERT_TRUE(jobs_->cancel(id).ok());
  end = ended(id);
  EXPECT_EQ(end.state, JobState::Cancelled);
  EXPECT_TRUE(eventually([&] { return process_ended(worker[0]); }));
  EXPECT_EQ(changes_.load(), 2);
}

}  // namespace
}  // namespace zv
