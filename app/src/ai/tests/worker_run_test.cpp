// The worker run inside a real job: scripts play the worker's side of the protocol, the job manager
// pauses, resumes and cancels, and the job log is read back from the store.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/ai/worker_run.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/store/jobs_db.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::file_text;
using testing::pids_written;
using testing::process_ended;
using testing::script_interpreter;

// Runs ai_worker_run either inside a real job's body or straight from the test, against a shell
// script put in the interpreter's place. Job bodies capture the fixture, so a job must have ended
// before the fixture goes.
class WorkerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
    auto m = JobManager::start(store_, 2, events_.sink(), nullptr);
    ASSERT_TRUE(m.ok());
    jobs_ = m.value();
    runtime_ = dir_.path() / "ai-runtime";
  }
  // Waits for the manager's threads while the members they use are still alive: a body still
  // running would write to progress_ and read runtime_.
  void TearDown() override { testing::wait_threads_gone(jobs_); }

  // Queues a pausable job whose body waits for `gate` (when given), then runs the worker.
  std::int64_t start_job(JsonValue request, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                         testing::Gate* gate = nullptr) {
    // The body runs after this function has returned, so the request and time-out are captured by
    // copy. The gate is captured as a pointer and must outlive the job.
    JobTask task = testing::task_of(
        "ai.separate",
        [this, request, timeout, gate](JobHandle& h) -> AppResult<void> {
          // The job already counts as Running while it stands here, which lets a test pause it
          // before the worker is started.
          if (gate) gate->wait();
          auto r = ai_worker_run(
              runtime_, request, &h, [this](double v) { progress_.store(v); }, timeout);
          // The run's error becomes the job's own, which is how the tests find it in
          // JobView::error.
          if (!r.ok()) return Err{r.error()};
          return Ok{};
        },
        true);
    auto id = jobs_->enqueue(std::move(task));
    EXPECT_TRUE(id.ok());
    return id.value();
  }
  std::optional<JobView> ended(std::int64_t id) {
    // Polls until the job is listed in a finished state, then takes a fresh snapshot for the view.
    // Gives nullopt when eventually gives up, so callers assert the result before reading it.
    if (!eventually([&] {
          for (const JobView& v : jobs_->list_snapshot())
            if (v.id == id && !job_state_unfinished(v.state)) return true;
          return false;
        }))
      return std::nullopt;
    for (const JobView& v : jobs_->list_snapshot())
      if (v.id == id) return v;
    return std::nullopt;
  }
  // The entries the run wrote (the manager's own are info, and its final error repeats the job's).
  std::vector<std::string> run_entries(std::int64_t id, const JobView& end) {
    std::vector<std::string> out;
    const std::vector<LogEntry> entries = job_log_list(*store_, id).value();
    for (const LogEntry& e : entries) {
      if (e.level == LogLevel::Info) continue;
      // Matches on the code alone, so an entry the run itself wrote at error level under the job's
      // final code would be hidden too.
      if (end.error && e.level == LogLevel::Error && e.code == end.error->code) continue;
      JsonValue params = JsonValue::object();
      for (const auto& [k, v] : e.params) params.set(k, v);
      // Gives one line per entry, as in "warn ai.cudaUnavailable {}", so a case can compare level,
      // code and parameters in one go.
      out.push_back(std::string(log_level_name(e.level)) + " " + e.code + " " + json_write(params));
    }
    return out;
  }
  JsonValue health_request() {
    JsonValue r = JsonValue::object();
    r.set("cmd", "health");
    return r;
  }

  // Members are destroyed in reverse order: the manager's handle goes before the events and the
  // store it was started with, and the folder that holds the database goes last.
  testing::TempDir dir_;
  StoreHandle store_;
  testing::Events events_;
  JobManagerHandle jobs_;
  std::filesystem::path runtime_;
  // Atomic because the job's thread writes it while the test polls it. It starts at -1, a value
  // the scripts polled here do not report.
  std::atomic<double> progress_{-1};
};

// The script copies what it reads on standard input to a file, answers after "resume" and then
// ends. Both passes must leave the same three lines: the request, "pause", "resume".
TEST_F(WorkerRun, PauseAndResumeFollowTheRequestOnStandardInput) {
  // Paused while the worker runs, and paused before the run started: "pause" goes first then.
  for (bool paused_before : {false, true}) {
    // One file per pass, stdin-0 and stdin-1: with a shared one, the wait for "pause" in the
    // second pass could be met by the first pass's text.
    const auto log = dir_.path() / ("stdin-" + std::to_string(paused_before));
    script_interpreter(runtime_, "IFS= read -r req; printf '%s\\n' \"$req\" > '" + log.string() +
                                     "'\n"
                                     "echo '{\"event\":\"progress\",\"value\":0.5}'\n"
                                     "while IFS= read -r line; do printf '%s\\n' \"$line\" >> '" +
                                     log.string() +
                                     "'; [ \"$line\" = resume ] && break; done\n"
                                     "echo '{\"event\":\"result\",\"ok\":true}'\n");
    JsonValue request = JsonValue::object();
    request.set("cmd", "separate");
    request.set("input", "/tmp/a b.f32");
    testing::Gate gate;
    progress_ = -1;
    const std::int64_t id = start_job(request, std::nullopt, &gate);
    // Running means the body was entered, and the closed gate holds it there, so the pause below
    // comes before the run in the second pass.
    ASSERT_TRUE(events_.wait_state(id, JobState::Running));
    if (paused_before) {
      ASSERT_TRUE(jobs_->pause(id).ok());
    }
    gate.open();
    if (!paused_before) {
      // The script reports 0.5 after reading the request, so this pause reaches a worker that is
      // already at work.
      ASSERT_TRUE(eventually([&] { return progress_.load() == 0.5; }));
      ASSERT_TRUE(jobs_->pause(id).ok());
    }
    // Resuming before the worker has read "pause" could let the two cancel out, and the file would
    // then lack both lines.
    ASSERT_TRUE(eventually([&] { return file_text(log).find("pause\n") != std::string::npos; }));
    ASSERT_TRUE(jobs_->resume(id).ok());
    const auto end = ended(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, JobState::Done) << (end->error ? apperror_display(*end->error) : "");
    EXPECT_EQ(file_text(log), json_write(request) + "\npause\nresume\n");
  }
}

TEST_F(WorkerRun, CancelEndsTheRunAndTheWorkersGroup) {
  const auto pids = dir_.path() / "pids";
  // The exec keeps the shell's pid, so the file names the worker itself and a background child in
  // its group.
  script_interpreter(runtime_, "sleep 60 & echo \"$$ $!\" > '" + pids.string() + "'\nexec sleep 60\n");
  const std::int64_t id = start_job(health_request());
  // Waiting for the pids makes sure the cancel meets a running worker, not a job that is still
  // starting.
  const auto both = pids_written(pids);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_TRUE(jobs_->cancel(id).ok());
  const auto end = ended(id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, JobState::Cancelled);
  // The second pid is the one that matters: killing just the worker would leave its background
  // sleep running for a minute.
  for (pid_t pid : both) EXPECT_TRUE(eventually([&] { return process_ended(pid); })) << pid;
}

TEST_F(WorkerRun, WarningsAndDetailsGoToTheJobLog) {
  // The doubled backslashes leave JSON escapes in the script. It prints them with printf '%s'
  // because some shells' echo would expand \n and break the message into several lines.
  const std::string traceback =
      "Traceback (most recent call last):\\n  File \\\"x.py\\\"\\nValueError: boom\\n\\n";
  const std::string big_tail = std::string(4095, 'e');  // with its line feed, the last 4096 bytes kept
  const struct {
    const char* name;
    std::string script;
    // Written as apperror_display gives it, with a space after each colon. The entries below come
    // from json_write and have none, except where the display form is nested in neither.
    std::string error;
    std::vector<std::string> entries;
  } cases[] = {
      {"warn, then an error with a traceback",
       "read r; echo '{\"event\":\"log\",\"level\":\"info\",\"code\":\"ai.cudaUnavailable\"}'\n"
       "echo '{\"event\":\"log\",\"level\":\"warn\",\"code\":7}'\n"
       "printf '%s\\n' '{\"event\":\"error\",\"detail\":\"" +
           traceback + "\"}'\n",
       R"(ai.workerFailed {"detail": "ValueError: boom"})",
       {R"(warn ai.cudaUnavailable {})",
        R"(error ai.detail {"detail":"Traceback (most recent call last):\n  File \"x.py\"\nValueError: boom\n\n"})"}},
      {"an error without detail leaves no entry",
       "read r; echo '{\"event\":\"error\",\"code\":\"ai.outOfMemory\"}'\n",
       R"(ai.outOfMemory {"detail": ""})",
       {}},
      {"the job manager's codes are not the worker's: its cancel is a failure",
       "read r; echo '{\"event\":\"error\",\"code\":\"jobs.cancelled\",\"detail\":\"stopped\"}'\n",
       R"(ai.workerFailed {"detail": "stopped"})",
       {R"(error ai.detail {"detail":"stopped"})"}},
      {"a crash keeps the last 4096 bytes of its standard error",
       "read r; head -c 100000 /dev/zero | tr '\\0' 'x' >&2; printf '\\n%s\\n' '" + big_tail +
           "' >&2; exit 7\n",
       "ai.workerCrashed {\"detail\": \"" + big_tail + "\", \"status\": \"exit code: 7\"}",
       {"error ai.detail {\"detail\":\"" + big_tail + "\"}"}},
  };
  // The first case shows three rules: a log event is entered as a warning even when it says
  // "info", one whose code is not a string leaves no entry, and an error without a code becomes
  // ai.workerFailed with the last line of its detail.
  for (const auto& c : cases) {
    // Replacing the script is sound because the previous job has ended by now, so no worker is
    // still reading it.
    script_interpreter(runtime_, c.script);
    const std::int64_t id = start_job(health_request());
    const auto end = ended(id);
    ASSERT_TRUE(end) << c.name;
    ASSERT_TRUE(end->error) << c.name;
    EXPECT_EQ(apperror_display(*end->error), c.error) << c.name;
    EXPECT_EQ(run_entries(id, *end), c.entries) << c.name;
  }
}

TEST_F(WorkerRun, TheTimeOutEndsARunThatDoesNotAnswerButWaitsWhilePaused) {
  const auto pids = dir_.path() / "pid";
  script_interpreter(runtime_, "echo $$ > '" + pids.string() + "'\nexec sleep 60\n");
  // Without a job there is nothing to pause or cancel, so the time-out alone ends this run.
  auto r = ai_worker_run(runtime_, health_request(), nullptr, nullptr, 300ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(apperror_display(r.error()), "ai.workerTimeout {}");
  const auto pid = pids_written(pids);
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_TRUE(eventually([&] { return process_ended(pid[0]); }));

  // Paused, the run outlasts its time-out many times over; resumed, it ends at the next pass.
  std::filesystem::remove(pids);
  // The gate lets the pause come before the run starts; otherwise the 300 ms could pass first on a
  // slow machine.
  testing::Gate gate;
  const std::int64_t id = start_job(health_request(), 300ms, &gate);
  ASSERT_TRUE(events_.wait_state(id, JobState::Running));
  ASSERT_TRUE(jobs_->pause(id).ok());
  gate.open();
  // A pid here shows that the worker is started even though the job is paused.
  ASSERT_EQ(pids_written(pids).size(), 1u);
  // Five times the time-out, so a clock that kept ending runs during a pause would have shown by
  // now.
  std::this_thread::sleep_for(1500ms);
  for (const JobView& v : jobs_->list_snapshot()) {
    if (v.id == id) {
      EXPECT_EQ(v.state, JobState::Paused);
    }
  }
  ASSERT_TRUE(jobs_->resume(id).ok());
  const auto end = ended(id);
  ASSERT_TRUE(end && end->error);
  EXPECT_EQ(end->error->code, "ai.workerTimeout");
}

// The script goes on sleeping after its result, so the run has to end on that line and not on the
// worker's exit.
TEST_F(WorkerRun, ProgressValuesAndIgnoredLines) {
  script_interpreter(runtime_,
                     "read r\n"
                     "printf '%s\\r\\n' '{\"event\":\"progress\",\"value\":0.25}'\n"
                     "echo 'Downloading something: 12%'\n"
                     "echo '{\"event\":\"progress\"}'\n"
                     "echo '{\"event\":\"progress\",\"value\":\"0.9\"}'\n"
                     "printf '\\377\\376 not text\\n'\n"
                     "echo '[{\"event\":\"progress\",\"value\":0.3}]'\n"
                     "echo '{\"event\":5,\"value\":0.3}'\n"
                     "echo '{\"event\":\"other\",\"value\":0.3}'\n"
                     "echo '{\"event\":\"log\",\"code\":\"ai.cudaUnavailable\"}'\n"
                     "echo '{\"event\":\"progress\",\"value\":1}'\n"
                     "echo '{\"event\":\"progress\",\"value\":-2e-1}'\n"
                     // The worker's own spacing, read on its short path: the same values and refusals.
                     "echo '{\"event\": \"progress\", \"value\": 0.125}'\n"
                     "echo '{\"event\": \"progress\", \"value\": -0.5E+1}'\n"
                     "echo '{\"event\": \"progress\", \"value\": 01}'\n"
                     "echo '{\"event\": \"progress\", \"value\": 1.}'\n"
                     "echo '{\"event\": \"progress\", \"value\": \"0.5\"}'\n"
                     "echo '{\"event\": \"progress\", \"value\": 0.5, \"value\": 0.75}'\n"
                     "echo '{\"event\":\"result\",\"stems\":[\"vocals\"],\"device\":\"cpu\"}'\n"
                     "exec sleep 60\n");
  std::vector<double> values;
  auto r = ai_worker_run(
      runtime_, health_request(), nullptr, [&](double v) { values.push_back(v); }, std::nullopt);
  ASSERT_TRUE(r.ok()) << apperror_display(r.error());
  // A progress event whose value is missing or a string counts as 0, and numbers are not clamped
  // (-0.5E+1 arrives as -5). Malformed numbers such as 01 and 1. drop the line, and of two values
  // the last wins: 0.5 then 0.75 gives 0.75.
  EXPECT_EQ(values, (std::vector<double>{0.25, 0.0, 0.0, 1.0, -0.2, 0.125, -5.0, 0.0, 0.75}));
  // The result comes back without its "event" key, the other keys in their order.
  EXPECT_EQ(json_write(r.value()), R"({"stems":["vocals"],"device":"cpu"})");
}

TEST_F(WorkerRun, NothingStartsWithoutAnInterpreterThatRuns) {
  const auto python = runtime_ / "venv" / "bin" / "python";
  const auto site = testing::site_packages_311(runtime_);
  // No interpreter, a dangling link, a folder: the runtime is missing and the package is not written.
  std::filesystem::create_directories(python.parent_path());
  testing::write_text(runtime_ / "venv" / "pyvenv.cfg", "version = 3.11.2\n");
  // The states build on one another: the first leaves the path empty, the second puts a link
  // there, and the third removes that link to make a folder. Their order matters.
  const std::function<void()> states[] = {
      [] {},
      [&] { std::filesystem::create_symlink(runtime_ / "nowhere", python); },
      [&] {
        std::filesystem::remove(python);
        std::filesystem::create_directory(python);
      },
  };
  for (const auto& make : states) {
    make();
    auto r = ai_worker_run(runtime_, health_request(), nullptr, nullptr, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(apperror_display(r.error()), "ai.runtimeMissing {}");
    EXPECT_FALSE(std::filesystem::exists(site));
  }
  // A file that cannot be executed: the system's reason.
  std::filesystem::remove(python);
  testing::write_text(python, "#!/bin/sh\n");
  // With no execute bit at all, starting the file is refused even for root, so the case does not
  // depend on who runs the test.
  std::filesystem::permissions(python, std::filesystem::perms(0644));
  auto r = ai_worker_run(runtime_, health_request(), nullptr, nullptr, std::nullopt);
  ASSERT_FALSE(r.ok());
  // The raw string needs its own delimiter, as the text holds a parenthesis followed by a quote,
  // which would end a plain one.
  EXPECT_EQ(apperror_display(r.error()), R"~(ai.spawnFailed {"detail": "Permission denied (os error 13)"})~");
}

// A carriage return is trimmed at a line's end but does not split a line in its middle, and the
// non-ASCII spaces count as blank.
TEST(StderrLastLine, TheLastLineThatIsNotBlank) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"  \n\t\r\n", ""},
      {"Traceback\n  File\nValueError: boom\n\n", "ValueError: boom"},
      {"one\r\ntwo\r\n", "two"},
      {"  padded  ", "padded"},
      {"a\n\xC2\xA0\xE3\x80\x80\n", "a"},
      {"a\rb", "a\rb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_stderr_last_line(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zv
