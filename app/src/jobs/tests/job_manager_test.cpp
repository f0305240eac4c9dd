/*
 * Drives the job manager over a temporary database and checks how jobs are queued, run, paused,
 * cancelled, retried and cleaned up after. Most tests queue a body that blocks on a Gate, wait for
 * the recorder to see a state, act on the job, then compare up to three records of it: the events
 * sent, the live snapshot, and the stored row with its log. Bodies run on worker threads and
 * capture test locals by reference, so those locals must outlive the body's last use of them. The
 * JobRecords tests need no manager: they check the plain rules for limits, estimates and JSON
 * text.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "app/src/jobs/cache_trim.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/store/jobs_db.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testing::Events;
using testing::FakeClock;
using testing::Gate;
using testing::task_of;
using testing::TempDir;

// Holds what the managers of one test share: a store, a table of retry builders, an event recorder
// and a clock. Members are destroyed in reverse order, so the managers go first and the directory
// with the database goes last; keep managers_ at the end when adding a member.
class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "zorvane.db");
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with an empty
    // store_.
    ASSERT_TRUE(s.ok());
    store_ = s.value();
    table_ = std::make_shared<JobRebuildTable>();
  }
  // Each call makes one more manager over the same store, which is how a test plays the next start
  // of the program while the first manager still lives. With fake_clock, time moves only when the
  // test calls clock_.advance(), so elapsed times and intervals can be compared exactly.
  JobManagerHandle start(std::size_t workers, bool fake_clock = false) {
    auto m = JobManager::start(store_, workers, events_.sink(), job_task_factory(table_),
                               fake_clock ? clock_.fn() : MonoClock());
    EXPECT_TRUE(m.ok());
    managers_.push_back(m.value());
    return m.value();
  }
  // Runs after the test body, when its own handles are gone, so a use count of one means that only
  // managers_ still holds the manager. The loop takes a reference because a copy would keep the
  // count at two and use up the whole wait.
  void TearDown() override {
    for (auto& m : managers_) testing::wait_threads_gone(m);
  }
  std::vector<LogEntry> log(std::int64_t id) { return job_log_list(*store_, id).value(); }
  std::vector<std::string> log_codes(std::int64_t id) {
    std::vector<std::string> codes;
    for (const auto& e : log(id)) codes.push_back(e.code);
    return codes;
  }
  // Reads the row the way a start does, so it suits jobs that have ended: a row left unfinished
  // comes back as interrupted, which the test with refused writes relies on. A missing row is
  // recorded as a failure and an empty view returned, so the caller's comparison still runs.
  JobView stored(std::int64_t id) {
    auto all = jobs_recover_and_list(*store_, 0);
    EXPECT_TRUE(all.ok()) << apperror_display(all.error());
    if (!all.ok()) return {};
    for (const auto& v : all.value()) {
      if (v.id == id) return v;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  TempDir dir_;
  StoreHandle store_;
  std::shared_ptr<JobRebuildTable> table_;
  Events events_;
  FakeClock clock_;
  std::vector<JobManagerHandle> managers_;
};

// One processor is left free, but the limit does not drop below one: 8 gives 7, while 2, 1 and 0
// all give 1. Zero needs its own care, since 0 - 1 in an unsigned type would wrap to a huge limit.
// An unknown count gives 2.
TEST(JobRecords, WorkerLimit) {
  const struct {
    std::optional<std::size_t> cpus;
    std::size_t limit;
  } cases[] = {{std::nullopt, 2}, {0, 1}, {1, 1}, {2, 1}, {8, 7}};
  for (const auto& c : cases) EXPECT_EQ(jobs_worker_limit(c.cpus), c.limit);
  ASSERT_TRUE(available_processors().has_value());
  EXPECT_GE(*available_processors(), 1u);
}

// The estimate is elapsed * (1 - progress) / progress, in whole milliseconds: 1 s at 0.01 gives
// 0.99 / 0.01 = 99 s, and 3 s at 0.5 gives 3 s. It exists only for a running job from 0.01 up to
// but not including 1. Below that the division would blow up a tiny sample, and NaN must give no
// estimate either.
TEST(JobRecords, EtaRule) {
  const auto s = [](double seconds) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
  };
  const struct {
    JobState state;
    double progress;
    std::chrono::nanoseconds elapsed;
    std::optional<std::int64_t> eta;
  } cases[] = {
      {JobState::Running, 0.01, s(1), 99'000},
      {JobState::Running, 0.0099, s(1), std::nullopt},
      {JobState::Running, 1.0, s(1), std::nullopt},
      {JobState::Running, 0.5, s(3), 3'000},
      {JobState::Running, 0.3, std::chrono::nanoseconds(1'234'567'891), 2'880},  // 2880.658... truncated
      {JobState::Running, std::nan(""), s(1), std::nullopt},
      {JobState::Paused, 0.5, s(1), std::nullopt},
      {JobState::Queued, 0.5, s(1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(job_eta_ms(c.state, c.progress, c.elapsed), c.eta) << c.progress;
  // The longest elapsed time a 64-bit nanosecond count holds still gives a finite estimate.
  EXPECT_EQ(
      job_eta_ms(JobState::Running, 0.01, std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max())),
      static_cast<std::int64_t>((1.0 - 0.01) * (9223372036.0 + 0.854775807) / 0.01 * 1000.0));
}

// Elapsed time is the end point minus the start minus the finished pauses, where the end point is
// paused_since during a pause and the current time otherwise. The steps below share one entry, so
// each result depends on what the earlier calls left in it.
TEST(JobRecords, ViewElapsedExcludesPauses) {
  const MonoInstant t0(std::chrono::seconds(100));
  JobEntry e;
  e.view.state = JobState::Running;
  e.view.progress = 0.5;
  e.started = t0;
  EXPECT_EQ(jobs_view_eta(e, t0 + 2s).elapsed_ms, 2000);
  // The call also writes its result into the entry, which is why the estimate can be read from
  // e.view here. Two seconds at half done leave two more.
  EXPECT_EQ(e.view.eta_ms, 2000);
  e.view.state = JobState::Paused;
  e.paused_since = t0 + 2s;
  // Three seconds into the pause the count still stands at the 2 s reached when it began, and the
  // estimate is gone.
  const JobView paused = jobs_view_eta(e, t0 + 5s);
  EXPECT_EQ(paused.elapsed_ms, 2000);
  EXPECT_FALSE(paused.eta_ms.has_value());
  // Ending a pause takes two changes together: its length goes into paused_total and paused_since
  // is cleared. At t0 + 6s that gives 6 - 3 = 3 s.
  e.paused_total += 3s;
  e.paused_since.reset();
  e.view.state = JobState::Running;
  EXPECT_EQ(jobs_view_eta(e, t0 + 6s).elapsed_ms, 3000);
  // Finished or never started: the stored values stand.
  JobEntry queued;
  EXPECT_EQ(jobs_view_eta(queued, t0).elapsed_ms, 0);
  EXPECT_FALSE(queued.view.eta_ms.has_value());
  // The 3000 expected after this is the value the previous call stored in the view; for a finished
  // job the later clock reading is ignored.
  e.view.state = JobState::Done;
  EXPECT_EQ(jobs_view_eta(e, t0 + 60s).elapsed_ms, 3000);
}

// The whole text is compared, so the order of the keys and the presence of each one are part of
// what is checked. An absent optional is written as null rather than left out.
TEST(JobRecords, JsonForms) {
  JobView v;
  v.id = 7;
  v.kind = "cache.trim";
  v.state = JobState::Failed;
  // JSON has no form for NaN, so this must come out as null and not as text that a parser would
  // reject.
  v.progress = std::nan("");
  v.elapsed_ms = 12;
  v.error = apperror_add_param_str(app_error_new("io.error"), "detail", "x");
  v.created_at = 5;
  EXPECT_EQ(
      json_write(job_view_to_json(v)),
      R"({"id":7,"kind":"cache.trim","state":"failed","progress":null,"step":null,"elapsedMs":12,)"
      R"("etaMs":null,"pausable":false,"error":{"code":"io.error","params":{"detail":"x"}},"createdAt":5,)"
      R"("finishedAt":null})");
  // Swaps every optional field to its other form. The state stays failed although the error is
  // gone, which shows that each field is written from its own value and not worked out from the
  // state.
  v.progress = 0.25;
  v.step = "cache.removing";
  v.eta_ms = 3;
  v.pausable = true;
  v.error.reset();
  v.finished_at = 9;
  EXPECT_EQ(
      json_write(job_view_to_json(v)),
      R"({"id":7,"kind":"cache.trim","state":"failed","progress":0.25,"step":"cache.removing","elapsedMs":12,)"
      R"("etaMs":3,"pausable":true,"error":null,"createdAt":5,"finishedAt":9})");
  // The parameters are given as path then detail but are written in key order, detail first, so
  // equal entries give equal text.
  LogEntry e{3, LogLevel::Warn, "cache.removeFailed", {{"path", "/c/a"}, {"detail", "gone"}}};
  EXPECT_EQ(
      json_write(log_entry_to_json(e)),
      R"({"at":3,"level":"warn","code":"cache.removeFailed","params":{"detail":"gone","path":"/c/a"}})");
}

TEST_F(Jobs, SecondJobWaitsForTheFirstWithOneSlot) {
  auto jobs = start(1);
  Gate gate;
  std::atomic<int> order{0};
  int first_ran = 0, second_ran = 0;
  const auto a = jobs->enqueue(task_of("t.a",
                                       [&](JobHandle&) -> AppResult<void> {
                                         gate.wait();
                                         first_ran = ++order;
                                         return Ok{};
                                       }))
                     .value();
  const auto b = jobs->enqueue(task_of("t.b",
                                       [&](JobHandle&) -> AppResult<void> {
                                         second_ran = ++order;
                                         return Ok{};
                                       }))
                     .value();
  ASSERT_TRUE(events_.wait_state(a, JobState::Running));
  // The snapshot lists jobs in the order they were queued, so index 1 is b. The gate is still
  // closed, so a holds the one slot and b cannot have moved on.
  EXPECT_EQ(jobs->list_snapshot().at(1).state, JobState::Queued);
  gate.open();
  ASSERT_TRUE(events_.wait_state(b, JobState::Done));
  EXPECT_EQ(first_ran, 1);
  EXPECT_EQ(second_ran, 2);
  // Exactly three views: queued, running, done. The body reports no progress, so the 1.0 of the
  // last view is set by the finish itself.
  const auto views = events_.of(b);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].state, JobState::Queued);
  EXPECT_EQ(views[1].state, JobState::Running);
  EXPECT_EQ(views[2].progress, 1.0);
  EXPECT_TRUE(views[2].finished_at.has_value());
  // No event of a was waited for. This relies on a's end being logged and stored before its slot
  // passes to b, whose done event has been seen.
  EXPECT_EQ(log_codes(a), (std::vector<std::string>{"jobs.started", "jobs.done"}));
  EXPECT_EQ(stored(a).state, JobState::Done);
}

// The temporary files a job names go when it ends (the one it renamed into place stays, under its new
// name), and those of a run that never ended go at the next start. A link put at a name goes, never what
// it points to.
TEST_F(Jobs, NamedTemporariesGoWhenTheJobEndsOrAtTheNextStart) {
  namespace fs = std::filesystem;
  auto touch = [](const fs::path& p) { std::ofstream(p) << "part"; };
  touch(dir_ / "victim.txt");
  auto jobs = start(2);
  const auto ended = jobs->enqueue(task_of("t.ends",
                                           [&](JobHandle& job) -> AppResult<void> {
                                             for (const char* n : {"left.part", "kept.part"}) {
                                               // The name is noted before the file is made. A kill
                                               // between the two then leaves a note without a file,
                                               // where the other order could leave a file that no
                                               // later start knows about.
                                               job.note_temporary(dir_ / n);
                                               touch(dir_ / n);
                                             }
                                             // The noted name no longer exists when the job ends,
                                             // so the cleaning has to accept a missing file. The
                                             // new name was not noted and therefore stays.
                                             fs::rename(dir_ / "kept.part", dir_ / "kept.wav");
                                             return Err{app_error_new("t.failed")};
                                           }))
                         .value();
  // The files are checked straight after the failed event, so the cleaning must be over before
  // that event is sent.
  ASSERT_TRUE(events_.wait_state(ended, JobState::Failed));
  EXPECT_FALSE(fs::exists(dir_ / "left.part"));
  EXPECT_TRUE(fs::exists(dir_ / "kept.wav"));

  Gate gate;
  const auto killed = jobs->enqueue(task_of("t.killed",
                                            [&](JobHandle& job) -> AppResult<void> {
                                              job.note_temporary(dir_ / "stuck.part");
                                              touch(dir_ / "stuck.part");
                                              job.note_temporary(dir_ / "link.part");
                                              fs::create_symlink(dir_ / "victim.txt", dir_ / "link.part");
                                              gate.wait();
                                              return Ok{};
                                            }))
                          .value();
  ASSERT_TRUE(events_.wait_state(killed, JobState::Running));
  // The running event comes before the body has made its files, so it proves nothing about them.
  // The link is the last thing made; this waits for it for about a second at most.
  for (int i = 0; i < 1000 && !fs::is_symlink(dir_ / "link.part"); ++i) std::this_thread::sleep_for(1ms);
  // A second manager over the same database is the next start after a kill: the job is unfinished there.
  start(1);
  // symlink_status looks at the name itself and does not follow it. A plain exists() would call a
  // leftover link absent if its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "stuck.part")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link.part")));
  EXPECT_TRUE(fs::exists(dir_ / "victim.txt"));
  // The names must leave the store along with the files; a name kept there could cost a later file
  // of the same name at another start.
  EXPECT_TRUE(job_temporaries_list(*store_, std::nullopt).value().empty());
  gate.open();
  // The first manager still runs this job after the second one has treated it as cut off, so the
  // test takes any finished state and does not fix which. The wait also keeps the gate alive until
  // the body is done with it.
  EXPECT_TRUE(events_.wait_finished(killed));
}

// A command's temporary files (written outside any job) that it forgot are its own business; those it
// still named when the program was killed go at the next start, a link among them without its target.
TEST_F(Jobs, TheTemporariesACommandStillNamesGoAtTheNextStart) {
  namespace fs = std::filesystem;
  auto touch = [](const fs::path& p) { std::ofstream(p) << "part"; };
  touch(dir_ / "victim.txt");
  auto jobs = start(1);
  for (const char* n : {"cut.part", "placed.part"}) {
    jobs->note_command_temporary(dir_ / n);
    touch(dir_ / n);
  }
  jobs->note_command_temporary(dir_ / "link.part");
  fs::create_symlink(dir_ / "victim.txt", dir_ / "link.part");
  // Rename first, forget second: a kill between the two leaves a note on a name that has no file.
  // Forgetting first would leave a moment in which a kill strands the partial file for good.
  fs::rename(dir_ / "placed.part", dir_ / "placed.wav");
  jobs->forget_command_temporary(dir_ / "placed.part");
  // A file that later took a forgotten name is not the command's.
  touch(dir_ / "placed.part");

  start(1);
  EXPECT_FALSE(fs::exists(dir_ / "cut.part"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link.part")));
  EXPECT_TRUE(fs::exists(dir_ / "victim.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "placed.part"));
  EXPECT_TRUE(fs::exists(dir_ / "placed.wav"));
  EXPECT_TRUE(command_temporaries_list(*store_).value().empty());
}

TEST_F(Jobs, RunningJobsNeverExceedTheLimit) {
  // One slot is the smallest limit, and seven is what eight processors give. Both rounds share the
  // database and the recorder, so events are told apart by job id.
  for (const std::size_t slots : {std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(slots);
    auto jobs = start(slots);
    EXPECT_EQ(jobs->limit(), slots);
    std::atomic<int> now_running{0}, most{0};
    Gate gate;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 20; ++i) {
      ids.push_back(jobs->enqueue(task_of("t",
                                          [&](JobHandle&) -> AppResult<void> {
                                            const int n = ++now_running;
                                            // Keeps the highest count ever seen. When another
                                            // thread changes most first, the failed exchange
                                            // reloads seen and the test runs again, so a lower
                                            // count cannot overwrite a higher one.
                                            int seen = most.load();
                                            while (n > seen && !most.compare_exchange_weak(seen, n)) {
                                            }
                                            gate.wait();
                                            // Counted down while the body still holds its slot.
                                            // Doing it later than the release would let the next
                                            // job count itself first and show one too many.
                                            --now_running;
                                            return Ok{};
                                          }))
                        .value());
    }
    // Every slot fills; a moment more shows whether any job beyond the limit starts.
    for (int i = 0; i < 5000 && now_running.load() < static_cast<int>(slots); ++i)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(now_running.load(), static_cast<int>(slots));
    std::size_t queued = 0;
    // Only queued entries are counted, so whatever else the snapshot lists does not matter: 20
    // jobs leave 19 waiting with one slot and 13 with seven.
    for (const auto& v : jobs->list_snapshot()) queued += v.state == JobState::Queued ? 1 : 0;
    EXPECT_EQ(queued, 20 - slots);
    gate.open();
    for (auto id : ids) ASSERT_TRUE(events_.wait_state(id, JobState::Done));
    // Read after all twenty have ended, so this also covers the rush after the gate opens, when
    // slots pass quickly from job to job.
    EXPECT_EQ(most.load(), static_cast<int>(slots));
  }
}

// With one slot the first job runs and the second stays queued, so one manager shows both ways a
// cancel works. A queued job ends inside the cancel call; a started one ends when its body reaches
// a checkpoint and returns the error it gets there.
TEST_F(Jobs, CancelQueuedPausedAndRunning) {
  auto jobs = start(1);
  Gate release_first;
  std::atomic<bool> queued_body_ran{false};
  const auto first = jobs->enqueue(task_of(
                                       "t",
                                       [&](JobHandle& h) -> AppResult<void> {
                                         // Loops on checkpoints until paused, then cancelled.
                                         for (;;) {
                                           ZV_TRY(h.checkpoint());
                                           // The gate stays open once opened, so from then on
                                           // wait() returns at once and the short sleep keeps the
                                           // loop from spinning.
                                           if (release_first.wait()) std::this_thread::sleep_for(1ms);
                                         }
                                       },
                                       true))
                         .value();
  const auto queued = jobs->enqueue(task_of("t",
                                            [&](JobHandle&) -> AppResult<void> {
                                              queued_body_ran = true;
                                              return Ok{};
                                            }))
                          .value();
  ASSERT_TRUE(events_.wait_state(first, JobState::Running));

  ASSERT_TRUE(jobs->cancel(queued).ok());
  // Read without waiting, because cancelling a queued job sends its last view before the call
  // returns. There is no running view between the two, and the log has no jobs.started either.
  const auto qv = events_.of(queued);
  ASSERT_EQ(qv.size(), 2u);
  EXPECT_EQ(qv[1].state, JobState::Cancelled);
  EXPECT_TRUE(qv[1].finished_at.has_value());
  EXPECT_EQ(log_codes(queued), std::vector<std::string>{"jobs.cancelled"});
  EXPECT_EQ(jobs->cancel(queued).error(), app_error_new("jobs.invalidAction"));

  // The body is held at the gate or on its way there, and the pause succeeds all the same: the
  // state changes at once, and the body is stopped only when it next reaches a checkpoint.
  ASSERT_TRUE(jobs->pause(first).ok());
  EXPECT_EQ(jobs->pause(first).error(), app_error_new("jobs.invalidAction"));  // not running any more
  release_first.open();
  std::this_thread::sleep_for(20ms);  // the body reaches its checkpoint and waits there
  EXPECT_EQ(jobs->list_snapshot().at(0).state, JobState::Paused);
  ASSERT_TRUE(jobs->cancel(first).ok());  // wakes the paused checkpoint
  ASSERT_TRUE(events_.wait_state(first, JobState::Cancelled));
  // Checked once the first job has left the slot, the moment at which a cancelled job still in the
  // queue would have been started.
  EXPECT_FALSE(queued_body_ran.load());
  EXPECT_EQ(log_codes(first), (std::vector<std::string>{"jobs.started", "jobs.paused", "jobs.cancelled"}));
  EXPECT_EQ(stored(first).state, JobState::Cancelled);

  EXPECT_EQ(jobs->pause(999).error(), apperror_add_param_str(app_error_new("jobs.notFound"), "id", "999"));
  EXPECT_EQ(jobs->resume(999).error().code, "jobs.notFound");
  EXPECT_EQ(jobs->cancel(999).error().code, "jobs.notFound");
}

TEST_F(Jobs, PauseAndResumeARunningJob) {
  // Two slots let the pausable job and the fixed one run together. On the fake clock the only time
  // that passes is what the test adds.
  auto jobs = start(2, true);
  Gate go;
  std::atomic<int> steps{0};
  std::atomic<bool> past_first{false};
  const auto id = jobs->enqueue(task_of(
                                    "t",
                                    [&](JobHandle& h) -> AppResult<void> {
                                      for (int i = 0; i < 3; ++i) {
                                        ZV_TRY(h.checkpoint());
                                        if (i == 0) {
                                          // Tells the test that the first checkpoint is behind. A
                                          // pause from here on can take effect only at the next
                                          // one, which makes the step count below exact.
                                          past_first = true;
                                          go.wait();
                                        }
                                        ++steps;
                                      }
                                      return Ok{};
                                    },
                                    true))
                      .value();
  const auto fixed = jobs->enqueue(task_of("t",
                                           [&](JobHandle&) -> AppResult<void> {
                                             go.wait();
                                             return Ok{};
                                           }))
                         .value();
  ASSERT_TRUE(events_.wait_state(fixed, JobState::Running));
  EXPECT_EQ(jobs->pause(fixed).error(), app_error_new("jobs.invalidAction"));   // not pausable
  EXPECT_EQ(jobs->resume(fixed).error(), app_error_new("jobs.invalidAction"));  // not paused
  while (!past_first.load()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(jobs->pause(id).ok());
  clock_.advance(5s);
  // The clock moved only during the pause, so the whole 5 s must be left out.
  EXPECT_EQ(jobs->list_snapshot().at(0).elapsed_ms, 0);  // paused time does not count
  // Frees both bodies. The paused one finishes its first round, bringing steps to 1, and then
  // blocks at the checkpoint of the second.
  go.open();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(steps.load(), 1);  // held at its next checkpoint
  ASSERT_TRUE(jobs->resume(id).ok());
  ASSERT_TRUE(events_.wait_state(id, JobState::Done));
  EXPECT_EQ(steps.load(), 3);
  EXPECT_EQ(log_codes(id),
            (std::vector<std::string>{"jobs.started", "jobs.paused", "jobs.resumed", "jobs.done"}));
  EXPECT_EQ(stored(id).state, JobState::Done);  // the resume's write never lands after the finish
}

TEST_F(Jobs, PausingABodyThatNeverChecksKeepsItsFinalRow) {
  auto jobs = start(1);
  // Repeated because the pause may land before or after the finish, and one round shows only one
  // of the two orders.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> started{false};
    const auto id = jobs->enqueue(task_of(
                                      "t",
                                      [&](JobHandle&) -> AppResult<void> {
                                        started = true;
                                        return Ok{};
                                      },
                                      true))
                        .value();
    while (!started.load()) std::this_thread::yield();
    (void)jobs->pause(id);  // races with the finish: either order must leave the row done
    ASSERT_TRUE(events_.wait_state(id, JobState::Done));
    EXPECT_EQ(stored(id).state, JobState::Done) << round;
    // Only the last entry is fixed: when the pause wins the race, its own entry may stand before
    // this one.
    EXPECT_EQ(log_codes(id).back(), "jobs.done") << round;
  }
}

// A report taken before a pause but sent after it (its thread was preempted between the two) must not
// be the last word: the page keeps only the newest view of a job and would show it running.
TEST_F(Jobs, AReportSentLateNeverUndoesAPause) {
  auto jobs = start(1);
  std::atomic<bool> in_sink{false};
  // The recorder calls the hook before it stores the view and without its lock. Holding the
  // sending thread here therefore delays this one report while other events can still be recorded.
  // The hook asks the manager for a snapshot, so it also needs the sink to be called outside the
  // lock that the snapshot takes.
  events_.on_event([&](const JobView& v) {
    // Only the report of 0.5 is held; the start's view and the later ones pass straight through.
    if (v.state != JobState::Running || v.progress != 0.5) return;
    in_sink = true;
    for (int i = 0; i < 10'000; ++i) {  // held here until the pause has changed the state
      const auto all = jobs->list_snapshot();
      if (!all.empty() && all.back().state == JobState::Paused) return;
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto id = jobs->enqueue(task_of(
                                    "t",
                                    [&](JobHandle& h) -> AppResult<void> {
                                      h.report_progress(0.5, std::nullopt);
                                      // Loops until the cancel at the end of the test: the
                                      // checkpoint then returns an error and ZV_TRY leaves the
                                      // body with it.
                                      for (;;) ZV_TRY(h.checkpoint());
                                    },
                                    true))
                      .value();
  while (!in_sink.load()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(jobs->pause(id).ok());
  ASSERT_TRUE(events_.wait_state(id, JobState::Paused));
  std::this_thread::sleep_for(20ms);  // the late report has had its chance to come last
  // The order of recording is what counts. If the held report were stored after the paused view
  // with nothing following it, the last view would say running.
  EXPECT_EQ(events_.of(id).back().state, JobState::Paused);
  ASSERT_TRUE(jobs->cancel(id).ok());
  ASSERT_TRUE(events_.wait_state(id, JobState::Cancelled));
  EXPECT_EQ(events_.of(id).back().state, JobState::Cancelled);
}

TEST_F(Jobs, FailuresPanicsSelfCancelsAndNanProgress) {
  auto jobs = start(2);
  const AppError failure = apperror_add_param_str(app_error_new("library.decodeFailed"), "path", "/a.wav");
  const auto failed = jobs->enqueue(task_of("t",
                                            [&](JobHandle& h) -> AppResult<void> {
                                              // The two reports part the live view from the row:
                                              // the view keeps the NaN, while the database keeps
                                              // 0.4, the last finite value.
                                              h.report_progress(0.4);
                                              h.report_progress(std::nan(""));
                                              return Err{failure};
                                            }))
                          .value();
  // An exception must not escape the worker thread, which would end the program. It becomes a
  // failure with the code jobs.panic and the text of what().
  const auto panicked =
      jobs->enqueue(task_of("t", [](JobHandle&) -> AppResult<void> { throw std::runtime_error("boom"); }))
          .value();
  // "jobs.cancelled" from a body no one asked to cancel: failed, never shown as cancelled.
  const auto self_cancelled =
      jobs
          ->enqueue(task_of(
              "t", [](JobHandle&) -> AppResult<void> { return Err{app_error_new("jobs.cancelled")}; }))
          .value();
  ASSERT_TRUE(events_.wait_state(failed, JobState::Failed));
  ASSERT_TRUE(events_.wait_state(panicked, JobState::Failed));
  ASSERT_TRUE(events_.wait_state(self_cancelled, JobState::Failed));
  // Errors are compared with their parameters, so this text must match the manager's own word for
  // word.
  const AppError unasked = app_error_new("jobs.panic", "« jobs.cancelled » sans annulation demandée");
  EXPECT_EQ(events_.of(self_cancelled).back().error, std::optional<AppError>(unasked));
  EXPECT_EQ(stored(self_cancelled).state, JobState::Failed);
  EXPECT_EQ(log_codes(self_cancelled).back(), "jobs.panic");
  for (const JobView& v : events_.of(self_cancelled)) EXPECT_NE(v.state, JobState::Cancelled);
  const JobView fv = events_.of(failed).back();
  EXPECT_EQ(fv.error, std::optional<AppError>(failure));
  // NaN is not equal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(fv.progress));
  const JobView row = stored(failed);
  EXPECT_EQ(row.state, JobState::Failed);
  EXPECT_EQ(row.error, std::optional<AppError>(failure));
  EXPECT_EQ(row.progress, 0.4);  // the last finite value
  // The last log entry carries the code and parameters of the error itself, so the log alone tells
  // why the job failed.
  const auto flog = log(failed);
  EXPECT_EQ(flog.back().level, LogLevel::Error);
  EXPECT_EQ(flog.back().code, "library.decodeFailed");
  EXPECT_EQ(flog.back().params, failure.params);
  // The fault's message is kept, in the view, the row and the job's log.
  const AppError panic = app_error_new("jobs.panic", "boom");
  EXPECT_EQ(events_.of(panicked).back().error, std::optional<AppError>(panic));
  EXPECT_EQ(stored(panicked).error, std::optional<AppError>(panic));
  EXPECT_EQ(log(panicked).back().params, panic.params);
}

#ifdef ZORVANE_TEST_HOOKS
// The database turns read-only while jobs run: a finish that cannot be written (even once more) never
// shows as done, and the view says what the next start will find.
TEST_F(Jobs, AFinishThatCannotBeWrittenIsNotShownAsDone) {
  auto jobs = start(2);
  Gate go;
  const auto body = [&](JobHandle&) -> AppResult<void> {
    go.wait();
    return Ok{};
  };
  const auto done = jobs->enqueue(task_of("t", body)).value();
  const auto failed = jobs->enqueue(task_of("t",
                                            [&](JobHandle& h) -> AppResult<void> {
                                              (void)body(h);
                                              return Err{app_error_new("io.error", "disque plein")};
                                            }))
                          .value();
  ASSERT_TRUE(events_.wait_state(done, JobState::Running));
  ASSERT_TRUE(events_.wait_state(failed, JobState::Running));
  // Refused only once both jobs are running: their start is already stored, and the finish is the
  // write that fails.
  ASSERT_TRUE(store_refuse_writes_for_tests(*store_, true).ok());
  go.open();
  for (const auto id : {done, failed}) {
    ASSERT_TRUE(events_.wait_state(id, JobState::Interrupted));
    // Looks at every view sent so far, because a done or failed view that was later corrected
    // would already have misled the page.
    for (const auto& v : events_.of(id)) {
      EXPECT_NE(v.state, JobState::Done);
      EXPECT_NE(v.state, JobState::Failed);
    }
  }
  for (const auto& v : jobs->list_snapshot()) {
    EXPECT_EQ(v.state, JobState::Interrupted);
    ASSERT_TRUE(v.error.has_value());
    EXPECT_EQ(v.error->code, "store.error");  // why, for the page
  }
  ASSERT_TRUE(store_refuse_writes_for_tests(*store_, false).ok());
  // The failed finish left the row unfinished, and reading it as a start does turns that into
  // interrupted, the same state the live view showed.
  EXPECT_EQ(stored(done).state, JobState::Interrupted);  // the next start's reading
  EXPECT_EQ(stored(failed).state, JobState::Interrupted);
}
#endif

// On the fake clock the first report goes out at 0 ms, those at 20 and 40 ms are held, and the one
// at 100 ms goes out. Values outside 0 to 1 are brought to the nearest end, so 1.7 is sent as 1.0.
TEST_F(Jobs, ProgressIsClampedAndThrottled) {
  auto jobs = start(1, true);
  Gate step1, step2;
  std::atomic<int> phase{0};
  const auto id = jobs->enqueue(task_of("t",
                                        [&](JobHandle& h) -> AppResult<void> {
                                          h.report_progress(0.10, "a");
                                          clock_.advance(20ms);
                                          h.report_progress(0.11, "b");
                                          clock_.advance(20ms);
                                          // A report without a step clears the one before it, so
                                          // the snapshot below shows 0.12 and no step although "b"
                                          // was reported just before.
                                          h.report_progress(0.12);
                                          phase = 1;
                                          step1.wait();
                                          h.report_progress(1.7);
                                          phase = 2;
                                          step2.wait();
                                          h.report_progress(-0.2);
                                          return Ok{};
                                        }))
                      .value();
  auto progress_events = [&] {
    std::vector<JobView> out;
    for (const auto& v : events_.of(id)) {
      if (v.state == JobState::Running && out.size() < 10) out.push_back(v);
    }
    return out;
  };
  while (phase.load() < 1) std::this_thread::sleep_for(1ms);
  auto seen = progress_events();
  // The clock has not moved since the start's view, yet the first report went out: the start does
  // not open an interval, only a sent report does.
  ASSERT_EQ(seen.size(), 2u);  // the start, then the first report only
  EXPECT_EQ(seen[1].progress, 0.10);
  EXPECT_EQ(seen[1].step, std::optional<std::string>("a"));
  EXPECT_EQ(jobs->list_snapshot().at(0).progress, 0.12);  // stored all the same
  EXPECT_FALSE(jobs->list_snapshot().at(0).step.has_value());
  // 20 + 20 + 60 = 100 ms, so the report is due when exactly the whole interval has passed, not
  // only after it.
  clock_.advance(60ms);  // 100 ms after the first report's event
  step1.open();
  while (phase.load() < 2) std::this_thread::sleep_for(1ms);
  seen = progress_events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].progress, 1.0);
  step2.open();
  ASSERT_TRUE(events_.wait_state(id, JobState::Done));
  seen = progress_events();
  // The done view has been recorded by now, so this also shows that the finish does not send the
  // held report as a running view of its own.
  EXPECT_EQ(seen.size(), 3u);                       // -0.2 came within 100 ms
  jobs->report_progress(12345, 0.5, std::nullopt);  // an id without an entry does nothing
}

// A job that reports a new step and then waits on a child (polling its cancel flag or a checkpoint)
// must not leave the page on the step before: the held report goes out at the first poll once the
// interval has passed, and only then.
TEST_F(Jobs, AHeldBackReportGoesOutAtThePollAfterTheInterval) {
  struct Case {
    const char* name;
    bool checkpoint;  // the body polls through checkpoint() rather than cancelled()
  };
  for (const Case c : {Case{"cancel flag", false}, Case{"checkpoint", true}}) {
    SCOPED_TRACE(c.name);
    // The clock keeps the time of the round before. That does no harm, because only the time since
    // this job's own last report counts.
    auto jobs = start(1, true);
    Gate early, late;
    std::atomic<int> phase{0};
    const auto id = jobs->enqueue(task_of("t",
                                          [&](JobHandle& h) -> AppResult<void> {
                                            // The results are dropped on purpose. What matters is
                                            // the side effect: asking for the flag or passing a
                                            // checkpoint gives the manager the chance to send a
                                            // held report.
                                            const auto poll = [&] {
                                              if (c.checkpoint)
                                                (void)h.checkpoint();
                                              else
                                                (void)h.cancelled();
                                            };
                                            h.report_progress(0.02, "download");
                                            clock_.advance(10ms);
                                            h.report_progress(0.05, "python");  // held
                                            clock_.advance(50ms);
                                            poll();  // too soon: still held
                                            phase = 1;
                                            early.wait();
                                            poll();
                                            poll();  // sent once
                                            phase = 2;
                                            late.wait();
                                            return Ok{};
                                          }))
                        .value();
    const auto running = [&] {
      std::vector<JobView> out;
      for (const auto& v : events_.of(id))
        if (v.state == JobState::Running) out.push_back(v);
      return out;
    };
    while (phase.load() < 1) std::this_thread::sleep_for(1ms);
    auto seen = running();
    ASSERT_EQ(seen.size(), 2u);  // the start, then the first report
    EXPECT_EQ(seen[1].step, std::optional<std::string>("download"));
    // 10 + 50 + 40 = 100 ms. The clock is moved before the gate opens, so the body's next poll is
    // sure to see the interval over.
    clock_.advance(40ms);  // 100 ms after the first report's event
    early.open();
    while (phase.load() < 2) std::this_thread::sleep_for(1ms);
    seen = running();
    // Two polls followed the interval and only one view was added, so sending a held report also
    // clears it.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].step, std::optional<std::string>("python"));
    EXPECT_EQ(seen[2].progress, 0.05);
    late.open();
    ASSERT_TRUE(events_.wait_state(id, JobState::Done));
  }
}

// Ends 51 jobs so that the list of 50 has to drop one, then retries both the dropped job and one
// that was kept.
TEST_F(Jobs, PruneKeepsFiftyFinishedAndRetryNeedsAnEntry) {
  auto jobs = start(7);
  register_cache_trim_retry(*table_, dir_ / "cache");
  std::vector<std::int64_t> ids;
  // Each one runs (or waits its turn) until the user cancels it.
  for (int i = 0; i < 51; ++i) {
    // The real task gives the kind and the stored parameters that the retry rebuilds from; only
    // the body is replaced, so that the job lasts until it is cancelled.
    JobTask t = cache_trim_job_spec(dir_ / "cache", 0);
    t.body = [](JobHandle& h) -> AppResult<void> {
      for (;;) {
        ZV_TRY(h.checkpoint());
        std::this_thread::sleep_for(1ms);
      }
    };
    ids.push_back(jobs->enqueue(std::move(t)).value());
  }
  for (auto id : ids) ASSERT_TRUE(jobs->cancel(id).ok());
  for (auto id : ids) ASSERT_TRUE(events_.wait_state(id, JobState::Cancelled));
  auto list = jobs->list_snapshot();
  EXPECT_EQ(list.size(), 50u);
  // The dropped job is the one with the lowest id. Seven may be running at once and can end in
  // another order, so the end order is not what this checks.
  EXPECT_EQ(list.front().id, ids[1]);
  // The row of the dropped job is still in the database but its entry is gone, and the entry is
  // what a retry needs. An id without even a row gets store.error instead, as the next test shows.
  EXPECT_EQ(jobs->retry(ids[0]).error(), app_error_new("jobs.invalidAction"));
  EXPECT_EQ(log_codes(ids[0]), (std::vector<std::string>{"jobs.started", "jobs.cancelled"}));

  // A cancelled trim with target 0 comes back as a new job with the same parameters.
  const auto again = jobs->retry(ids[1]);
  ASSERT_TRUE(again.ok()) << apperror_display(again.error());
  EXPECT_GT(again.value(), ids.back());
  EXPECT_EQ(jobs_get_kind_params(*store_, again.value()).value().params, R"({"targetBytes":0})");
  // The rebuilt task has the body from the registered builder, not the endless one above, so it
  // ends by itself.
  ASSERT_TRUE(events_.wait_state(again.value(), JobState::Done));
  // Reads the old row directly to show that the retry left it cancelled and did not reuse it. The
  // statement is declared after the lock, so it is destroyed first, while the store is still held.
  auto lock = store_->lock();
  auto st = lock->prepare("SELECT state FROM jobs WHERE id = ?1");
  ASSERT_TRUE(st.value().bind({ids[1]}).ok());
  ASSERT_TRUE(st.value().step_row().ok());
  EXPECT_EQ(st.value().col_text(0).value(), "cancelled");
}

// The errors show the order of the checks. The row is looked up first (store.error), then the
// state of the entry (jobs.invalidAction), and the builder is asked only after that
// (jobs.notRetryable).
TEST_F(Jobs, RetryChecksInOrder) {
  auto jobs = start(2);
  // Refuses parameters without an integer id. Of the jobs below, 1.0 and "5" are therefore turned
  // down and only 5 is rebuilt.
  table_->register_kind("library.analyze", [](const JsonValue& p) -> std::optional<JobTask> {
    if (!job_param_i64(p, "id")) return std::nullopt;
    return task_of("library.analyze", [](JobHandle&) -> AppResult<void> { return Ok{}; });
  });
  EXPECT_FALSE(
      table_->register_kind("app.update", [](const JsonValue&) { return std::optional<JobTask>(); }));
  // Queues a job of that kind with those parameters, waits until it has failed and gives its id.
  // The failed state gets it past the state check, so the retry's answer depends on the kind and
  // the parameters.
  auto failing = [&](std::string kind, std::string params) {
    JobTask t = task_of(std::move(kind),
                        [](JobHandle&) -> AppResult<void> { return Err{app_error_new("x.failed")}; });
    t.params = json_parse(params).value();
    const auto id = jobs->enqueue(std::move(t)).value();
    EXPECT_TRUE(events_.wait_state(id, JobState::Failed));
    return id;
  };
  const auto update = failing("app.update", "{}");
  const auto float_id = failing("library.analyze", R"({"id":1.0})");
  const auto text_id = failing("library.analyze", R"({"id":"5"})");
  const auto good = failing("library.analyze", R"({"id":5})");
  EXPECT_EQ(jobs->retry(update).error(), app_error_new("jobs.notRetryable"));
  EXPECT_EQ(jobs->retry(float_id).error(), app_error_new("jobs.notRetryable"));
  EXPECT_EQ(jobs->retry(text_id).error(), app_error_new("jobs.notRetryable"));
  EXPECT_TRUE(jobs->retry(good).ok());
  EXPECT_EQ(jobs->retry(424242).error(),
            apperror_add_param_str(app_error_new("store.error"), "detail", "Query returned no rows"));

  Gate gate;
  // This job has no id, so the builder would refuse it too. Getting jobs.invalidAction below shows
  // that the state is checked before the builder is asked.
  const auto running = jobs->enqueue(task_of("library.analyze",
                                             [&](JobHandle&) -> AppResult<void> {
                                               gate.wait();
                                               return Ok{};
                                             }))
                           .value();
  ASSERT_TRUE(events_.wait_state(running, JobState::Running));
  EXPECT_EQ(jobs->retry(running).error(), app_error_new("jobs.invalidAction"));
  gate.open();
  ASSERT_TRUE(events_.wait_state(running, JobState::Done));
  EXPECT_EQ(jobs->retry(running).error(), app_error_new("jobs.invalidAction"));

  {
    // The inner scope gives the store back before the retry, which has to read this same row.
    auto lock = store_->lock();
    ASSERT_TRUE(lock->exec("UPDATE jobs SET params = 'not json' WHERE id = " + std::to_string(good)).ok());
  }
  EXPECT_EQ(jobs->retry(good).error().code, "json.error");
}

TEST_F(Jobs, WorkerThreadsAreNamedAfterTheirJob) {
  auto jobs = start(1);
  std::string name;
  const auto id = jobs->enqueue(task_of("t",
                                        [&](JobHandle&) -> AppResult<void> {
                                          // On Linux a thread name holds 15 characters and a
                                          // terminator, the size of this buffer. The prefix "job-"
                                          // leaves 11 for the id.
                                          char buf[16] = {};
                                          pthread_getname_np(pthread_self(), buf, sizeof buf);
                                          name = buf;
                                          return Ok{};
                                        }))
                      .value();
  ASSERT_TRUE(events_.wait_state(id, JobState::Done));
  EXPECT_EQ(name, "job-" + std::to_string(id));
}

TEST_F(Jobs, GuardedEnqueueHoldsBackWhileAJobOfTheKindsIsActive) {
  auto jobs = start(1);
  Gate go;
  // Ends with a checkpoint, so a cancel asked for while the body waits at the gate becomes its
  // result once the gate opens. Without one, it would end as done.
  auto held = [&](JobHandle& h) -> AppResult<void> {
    go.wait();
    return h.checkpoint();
  };
  auto with_module = [&](std::string kind, std::string module) {
    JobTask t = task_of(std::move(kind), held, true);
    t.params.set("module", module);
    return t;
  };
  // A guard is a set of kinds with an optional test of a job's parameters. With nullptr any
  // unfinished job of those kinds holds the newcomer back.
  const JobGuard installs{{"modules.install", "modules.remove"}, nullptr};
  auto running = jobs->enqueue_unless_active(with_module("modules.install", "m1"), installs);
  ASSERT_TRUE(running.ok() && running.value().queued);
  const std::int64_t first = *running.value().queued;
  ASSERT_TRUE(events_.wait_state(first, JobState::Running));

  struct Case {
    const char* what;
    JobGuard guard;
    std::optional<JobState> busy;  // absent: queued
  };
  // Copies the name into the test it returns, because the guard outlives this call.
  auto module_is = [](std::string m) {
    return [m](const JsonValue& p) { return p.find("module") && p.find("module")->as_string() == m; };
  };
  const Case cases[] = {
      {"same kind", installs, JobState::Running},
      {"another kind of the set", {{"modules.remove", "modules.install"}, nullptr}, JobState::Running},
      {"same kind, same module", {{"modules.install"}, module_is("m1")}, JobState::Running},
  };
  for (const auto& c : cases) {
    auto r = jobs->enqueue_unless_active(with_module("modules.install", "m1"), c.guard);
    ASSERT_TRUE(r.ok()) << c.what;
    ASSERT_TRUE(r.value().busy) << c.what;
    EXPECT_FALSE(r.value().queued) << c.what;
    EXPECT_EQ(r.value().busy->id, first) << c.what;
    EXPECT_EQ(r.value().busy->kind, "modules.install") << c.what;
    EXPECT_EQ(r.value().busy->state, *c.busy) << c.what;
  }
  EXPECT_EQ(jobs->list_snapshot().size(), 1u);  // a refusal stores nothing

  // Another module, or other kinds, get through; with one slot the newcomer waits queued, and holds
  // back the next caller of its own module in that state.
  auto other = jobs->enqueue_unless_active(with_module("modules.install", "m2"),
                                           {{"modules.install"}, module_is("m2")});
  ASSERT_TRUE(other.ok() && other.value().queued);
  const std::int64_t second = *other.value().queued;
  auto again = jobs->enqueue_unless_active(with_module("modules.install", "m2"),
                                           {{"modules.install"}, module_is("m2")});
  ASSERT_TRUE(again.ok() && again.value().busy);
  EXPECT_EQ(again.value().busy->id, second);
  EXPECT_EQ(again.value().busy->state, JobState::Queued);

  // A paused job has only stopped for a while, so it must hold others back just as a queued or
  // running one does.
  ASSERT_TRUE(jobs->pause(first).ok());
  auto paused = jobs->enqueue_unless_active(with_module("modules.install", "m1"), installs);
  ASSERT_TRUE(paused.ok() && paused.value().busy);
  EXPECT_EQ(paused.value().busy->state, JobState::Paused);

  ASSERT_TRUE(jobs->cancel(first).ok());
  ASSERT_TRUE(jobs->cancel(second).ok());
  go.open();
  ASSERT_TRUE(events_.wait_state(first, JobState::Cancelled));
  ASSERT_TRUE(events_.wait_state(second, JobState::Cancelled));
  // The gate is still open, so this job passes it at once, finds no cancel at its checkpoint and
  // ends as done.
  auto after = jobs->enqueue_unless_active(with_module("modules.install", "m1"), installs);
  ASSERT_TRUE(after.ok() && after.value().queued);  // ended jobs hold nothing back
  ASSERT_TRUE(events_.wait_state(*after.value().queued, JobState::Done));
}

TEST_F(Jobs, GuardedEnqueueLetsOneOfManyRacingCallersThrough) {
  auto jobs = start(2);
  Gate go;
  constexpr int kCallers = 8;
  std::atomic<int> ready{0};
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed; the joins come before the first read.
  std::vector<std::optional<GuardedEnqueue>> outcomes(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // Callers spin until all eight have arrived, so that their calls overlap as much as
      // possible. Started one by one, the first could be through before the last exists.
      ++ready;
      while (ready.load() < kCallers) std::this_thread::yield();
      auto r = jobs->enqueue_unless_active(task_of("repair.process",
                                                   [&](JobHandle&) -> AppResult<void> {
                                                     // Keeps the winner's job unfinished until every
                                                     // caller has its answer. If it could end earlier, a
                                                     // late caller would rightly be queued too and the
                                                     // count of one would not hold.
                                                     go.wait();
                                                     return Ok{};
                                                   }),
                                           {{"repair.process"}, nullptr});
      if (r.ok()) outcomes[i] = r.value();
    });
  }
  for (auto& t : callers) t.join();
  std::optional<std::int64_t> winner;
  int queued = 0;
  for (const auto& o : outcomes) {
    ASSERT_TRUE(o.has_value());
    if (o->queued) {
      ++queued;
      winner = o->queued;
    }
  }
  ASSERT_EQ(queued, 1);
  for (const auto& o : outcomes) {
    if (o->busy) {
      // Each refused caller is told which job held it back, and that must be the one that was
      // queued.
      EXPECT_EQ(o->busy->id, *winner);
    }
  }
  EXPECT_EQ(jobs->list_snapshot().size(), 1u);
  go.open();
  ASSERT_TRUE(events_.wait_state(*winner, JobState::Done));
}

TEST_F(Jobs, TaskGuardHoldsBackEnqueueAndRetryAlike) {
  auto jobs = start(1);
  // An install of one module, guarded against any unfinished install of the same module.
  auto install = [](std::string module, JobBody body) {
    JobTask t = task_of("modules.install", std::move(body), true);
    t.params.set("id", module);
    // The test is run on the parameters of other jobs, so it checks that the id exists and is a
    // string before reading it.
    JobGuard g{{"modules.install"}, [module](const JsonValue& p) {
                 const JsonValue* id = p.find("id");
                 return id && id->is_string() && id->as_string() == module;
               }};
    // The error is built together with the guard and handed to the refused caller as it is, so it
    // can name the module concerned.
    t.guard = JobTaskGuard{std::move(g), apperror_add_param_str(app_error_new("x.busy"), "id", module)};
    return t;
  };
  auto fails = [](JobHandle&) -> AppResult<void> { return Err{app_error_new("x.failed")}; };
  // Rebuilding through install gives the retried task the same guard as a fresh one. A builder
  // that left it out would let a retry slip past the running install.
  table_->register_kind("modules.install", [&](const JsonValue& p) -> std::optional<JobTask> {
    return install(p.find("id")->as_string(), fails);
  });

  const std::int64_t failed = jobs->enqueue(install("m1", fails)).value();
  ASSERT_TRUE(events_.wait_state(failed, JobState::Failed));

  // The one slot is taken, so the next install of m1 stays queued: it holds back a second install and a
  // retry of the failed one, both with the guard's own error, and neither stores a row.
  Gate slot;
  const std::int64_t blocker = jobs->enqueue(task_of("cache.trim",
                                                     [&](JobHandle&) -> AppResult<void> {
                                                       slot.wait();
                                                       return Ok{};
                                                     }))
                                   .value();
  ASSERT_TRUE(events_.wait_state(blocker, JobState::Running));
  Gate go;
  const std::int64_t queued = jobs->enqueue(install("m1",
                                                    [&](JobHandle& h) -> AppResult<void> {
                                                      go.wait();
                                                      return h.checkpoint();
                                                    }))
                                  .value();
  const AppError busy = apperror_add_param_str(app_error_new("x.busy"), "id", "m1");
  EXPECT_EQ(jobs->enqueue(install("m1", fails)).error(), busy);
  EXPECT_EQ(jobs->retry(failed).error(), busy);
  // Asks the same question without queueing anything. The answer is the view of the job that holds
  // the place, here the queued one, since the failed install of m1 no longer counts.
  auto seen = jobs->find_active(install("m1", fails).guard->guard);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->id, queued);
  EXPECT_EQ(seen->state, JobState::Queued);
  EXPECT_FALSE(jobs->find_active(install("m2", fails).guard->guard));
  // The failed install, the blocker and the queued install: the refused enqueue and the refused
  // retry added nothing.
  EXPECT_EQ(jobs->list_snapshot().size(), 3u);

  // The explicit guard of enqueue_unless_active and the task's own both hold.
  auto explicit_only = jobs->enqueue_unless_active(install("m1", fails), JobGuard{});
  ASSERT_TRUE(explicit_only.ok() && explicit_only.value().busy);
  EXPECT_EQ(explicit_only.value().busy->id, queued);

  // Another module is not held back; once m1's install ended, the retry goes through.
  const std::int64_t other = jobs->enqueue(install("m2", fails)).value();
  slot.open();
  go.open();
  ASSERT_TRUE(events_.wait_state(queued, JobState::Done));
  ASSERT_TRUE(events_.wait_state(other, JobState::Failed));
  EXPECT_FALSE(jobs->find_active(install("m1", fails).guard->guard));
  // The same call that was refused above now passes, because the queued install has ended. The
  // registered body fails again, so the new job is expected to end as failed.
  auto again = jobs->retry(failed);
  ASSERT_TRUE(again.ok()) << apperror_display(again.error());
  ASSERT_TRUE(events_.wait_state(again.value(), JobState::Failed));
}

}  // namespace
}  // namespace zv
