/*
 * Runs the job functions on a real database file, a fresh one for each fixture test, so ids and
 * rows of one test are not seen by another. Rows go in through the job functions, or through raw
 * SQL where a test needs a state or text that those functions would not write. They are then read
 * back as recovered views or log lines. The store's lock is a plain mutex that the same thread
 * can't take twice, so a test must let go of a held Lock before it calls a store function or a
 * fixture helper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/src/store/jobs_db.h"
#include "app/src/store/store.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {

using testing::TempDir;

// The handle is declared after the folder, so it is destroyed first and gives up the database
// before the folder object goes.
class JobsDb : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the bodies may use the handle
  // without checking it.
  void SetUp() override {
    auto s = open_database(dir_ / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
  }
  Store& store() { return *store_; }
  // Several statements may stand in one text, separated by semicolons. A failed assertion only
  // leaves this helper; the calling test goes on.
  void sql(const std::string& text) {
    auto lock = store_->lock();
    ASSERT_TRUE(lock->exec(text).ok()) << text;
  }
  // The row must exist; a NULL start time comes back as an empty optional. The statement is
  // declared after the lock and so is destroyed while the lock is still held.
  std::optional<std::int64_t> started_at(std::int64_t id) {
    auto lock = store_->lock();
    auto st = lock->prepare("SELECT started_at FROM jobs WHERE id = ?1");
    EXPECT_TRUE(st.value().bind({id}).ok());
    EXPECT_TRUE(st.value().step_row().ok());
    return st.value().col_opt_i64(0).value();
  }
  TempDir dir_;
  StoreHandle store_;
};

// Follows one job through insert, start, pause, resume and failure, with distinct times (1000,
// 1100, 2000), so that a value landing in the wrong column shows.
TEST_F(JobsDb, LifeOfAJob) {
  const std::int64_t id = jobs_insert(store(), "cache.trim", R"({"targetBytes":0})", 1000).value();
  EXPECT_EQ(jobs_insert(store(), "other", "{}", 1001).value(), id + 1);
  ASSERT_EQ(jobs_set_state(store(), id, JobState::Running, 1100).value(), 1);
  ASSERT_TRUE(jobs_set_state(store(), id, JobState::Paused, std::nullopt).ok());
  ASSERT_TRUE(jobs_set_state(store(), id, JobState::Running, std::nullopt).ok());
  EXPECT_EQ(started_at(id), 1100);  // a resume keeps the first start
  const AppError failure = apperror_add_param_str(app_error_new("io.error"), "detail", "disque plein");
  ASSERT_EQ(jobs_finish(store(), id, JobState::Failed, 0.5, job_error_serialize(failure), 2000, 900).value(),
            1);

  auto kp = jobs_get_kind_params(store(), id);
  ASSERT_TRUE(kp.ok());
  EXPECT_EQ(kp.value().kind, "cache.trim");
  EXPECT_EQ(kp.value().params, R"({"targetBytes":0})");
  auto missing = jobs_get_kind_params(store(), 404);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            apperror_add_param_str(app_error_new("store.error"), "detail", "Query returned no rows"));

  // The list is newest first, so the second job, still queued until now, is at index 0 and the
  // finished one at index 1. Its finish time stays 2000, not 5000: recovery leaves ended jobs
  // alone.
  auto views = jobs_recover_and_list(store(), 5000).value();
  ASSERT_EQ(views.size(), 2u);
  const JobView& v = views[1];
  EXPECT_EQ(v.id, id);
  EXPECT_EQ(v.state, JobState::Failed);
  EXPECT_EQ(v.progress, 0.5);
  EXPECT_EQ(v.error, std::optional<AppError>(failure));
  EXPECT_EQ(v.created_at, 1000);
  EXPECT_EQ(v.finished_at, 2000);
  EXPECT_EQ(v.elapsed_ms, 900);
  // Nothing written above supplies a step or a remaining time, so a view made from the row has
  // neither.
  EXPECT_FALSE(v.step.has_value());
  EXPECT_FALSE(v.eta_ms.has_value());
  EXPECT_FALSE(v.pausable);
}

// SQLite turns a bound NaN into NULL, and infinity is no usable progress either. Neither may make
// the finishing write fail, or the job would stay recorded as running.
TEST_F(JobsDb, NonFiniteProgressNeverBlocksTheFinish) {
  const std::int64_t id = jobs_insert(store(), "k", "{}", 1).value();
  ASSERT_TRUE(jobs_set_state(store(), id, JobState::Running, 2).ok());
  const AppError failure = app_error_new("library.decodeFailed");
  // Both values go to the same job, so the second round also shows that a job already failed
  // accepts another finish.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto r = jobs_finish(store(), id, JobState::Failed, bad, job_error_serialize(failure), 10, 5);
    ASSERT_TRUE(r.ok()) << apperror_display(r.error());
    EXPECT_EQ(r.value(), 1);
  }
  auto v = jobs_recover_and_list(store(), 99).value().at(0);
  EXPECT_EQ(v.state, JobState::Failed);
  EXPECT_EQ(v.progress, 0.0);  // no finite value was ever written
  EXPECT_EQ(v.error, std::optional<AppError>(failure));
  EXPECT_EQ(v.finished_at, 10);

  // A later finite value is stored, and a non-finite one after it keeps it.
  ASSERT_TRUE(jobs_finish(store(), id, JobState::Failed, 0.25, std::nullopt, 11, 5).ok());
  ASSERT_TRUE(jobs_finish(store(), id, JobState::Failed, std::nan(""), std::nullopt, 12, 5).ok());
  EXPECT_EQ(jobs_recover_and_list(store(), 99).value().at(0).progress, 0.25);
}

// One row for each case: ids 1 to 3 are unfinished, 4 and 6 have ended, and 5 has a state name
// that the program doesn't know.
TEST_F(JobsDb, RecoveryMarksAndLogsExactlyTheUnfinished) {
  sql("INSERT INTO jobs (id, kind, params, state, created_at, progress, active_ms) VALUES "
      "(1, 'a', '{}', 'queued', 1, 0, 0), (2, 'a', '{}', 'running', 1, 0.4, 30), (3, 'a', '{}', 'paused', 1, "
      "0, 0),"
      "(4, 'a', '{}', 'done', 1, 1, 0), (5, 'a', '{}', 'bogus', 1, 0, 0), (6, 'a', '{}', 'failed', 1, 1, 0);"
      "UPDATE jobs SET error = 'not json' WHERE id = 6;");
  auto views = jobs_recover_and_list(store(), 777);
  ASSERT_TRUE(views.ok());
  ASSERT_EQ(views.value().size(), 6u);
  std::vector<JobState> states;
  for (const auto& v : views.value()) states.push_back(v.state);
  // Listed from id 6 down to 1. Id 5 reads as interrupted only because unknown names map to that
  // state; recovery didn't mark it, as its empty log shows further down.
  EXPECT_EQ(states,
            (std::vector<JobState>{JobState::Failed, JobState::Interrupted, JobState::Done,
                                   JobState::Interrupted, JobState::Interrupted, JobState::Interrupted}));
  EXPECT_FALSE(views.value()[0].error.has_value());  // unreadable error text reads as none
  // Index 4 is id 2: being interrupted keeps the progress and active time reached before.
  EXPECT_EQ(views.value()[4].progress, 0.4);
  EXPECT_EQ(views.value()[4].elapsed_ms, 30);
  for (std::int64_t id : {1, 2, 3}) {
    // With six rows listed newest first, id n is at index 6 - n: id 1 at 5, id 3 at 3.
    EXPECT_EQ(views.value()[static_cast<std::size_t>(6 - id)].finished_at, 777);
    auto log = job_log_list(store(), id).value();
    ASSERT_EQ(log.size(), 1u) << id;
    EXPECT_EQ(log[0].at, 777);
    EXPECT_EQ(log[0].level, LogLevel::Warn);
    EXPECT_EQ(log[0].code, "jobs.interrupted");
    EXPECT_TRUE(log[0].params.empty());
  }
  for (std::int64_t id : {4, 5, 6}) EXPECT_TRUE(job_log_list(store(), id).value().empty()) << id;

  // Nothing left unfinished: the second recovery writes nothing.
  ASSERT_TRUE(jobs_recover_and_list(store(), 888).ok());
  EXPECT_EQ(job_log_list(store(), 1).value().size(), 1u);
}

// All sixty rows share one creation time, so the order rests on the ids: 60 down to 11 are kept,
// 10 down to 1 are cut off.
TEST_F(JobsDb, RecoveryListsTheFiftyNewest) {
  std::string values;
  for (int i = 1; i <= 60; ++i)
    values += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", 'k', '{}', 'done', 1)");
  sql("INSERT INTO jobs (id, kind, params, state, created_at) VALUES " + values);
  auto views = jobs_recover_and_list(store(), 1).value();
  ASSERT_EQ(views.size(), 50u);
  EXPECT_EQ(views.front().id, 60);
  EXPECT_EQ(views.back().id, 11);
}

// The trigger makes the state update fail after log rows have been inserted, which forces a
// rollback in the middle of the recovery.
TEST_F(JobsDb, RecoveryIsAllOrNothing) {
  sql("INSERT INTO jobs (id, kind, params, state, created_at) VALUES (1, 'k', '{}', 'running', 1);"
      "CREATE TRIGGER refuse BEFORE UPDATE ON jobs BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = jobs_recover_and_list(store(), 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), apperror_add_param_str(app_error_new("store.error"), "detail", "refused"));
  sql("DROP TRIGGER refuse");
  EXPECT_TRUE(job_log_list(store(), 1).value().empty());  // the log rows written first were rolled back
  // Taken only now because the calls above take the lock themselves. A transaction left open would
  // make the next BEGIN on this shared connection fail.
  auto lock = store_->lock();
  EXPECT_FALSE(lock->in_transaction());
}

TEST_F(JobsDb, LogLines) {
  const std::int64_t id = jobs_insert(store(), "k", "{}", 1).value();
  ASSERT_EQ(job_log_append(store(), id, LogLevel::Info, "jobs.started", "{}").value(), 1);
  ASSERT_TRUE(job_log_append(store(), id, LogLevel::Error, "io.error", R"({"detail":"x","a":"1"})").ok());
  // Raw SQL, to store a level name and a parameter text that the reader must cope with.
  sql("INSERT INTO job_log (job_id, at, level, code, params) VALUES (" + std::to_string(id) +
      ", 5, 'loud', 'c', 'not json')");
  auto log = job_log_list(store(), id).value();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].code, "jobs.started");
  // The append is given no time, so it stamps the line itself.
  EXPECT_GT(log[0].at, 0);
  EXPECT_EQ(log[1].level, LogLevel::Error);
  EXPECT_EQ(log[1].params, (std::map<std::string, std::string>{{"a", "1"}, {"detail", "x"}}));
  EXPECT_EQ(log[2].level, LogLevel::Info);  // unknown level
  EXPECT_TRUE(log[2].params.empty());       // unreadable params
  EXPECT_TRUE(job_log_list(store(), 404).value().empty());
  // Reading the log of an unknown job gives an empty list, but appending to it is an error.
  EXPECT_EQ(job_log_append(store(), 404, LogLevel::Info, "c", "{}").error().code,
            "store.error");  // foreign key
}

// Each state name must survive the trip both ways. Names are matched by exact case, and an unknown
// one falls back instead of failing: to interrupted for a state, to info for a level.
TEST(JobRecords, StateAndLevelNames) {
  const struct {
    std::string_view name;
    JobState state;
  } states[] = {{"queued", JobState::Queued},          {"running", JobState::Running},
                {"paused", JobState::Paused},          {"done", JobState::Done},
                {"failed", JobState::Failed},          {"cancelled", JobState::Cancelled},
                {"interrupted", JobState::Interrupted}};
  for (const auto& c : states) {
    EXPECT_EQ(job_state_name(c.state), c.name);
    EXPECT_EQ(job_state_from_name(c.name), c.state);
  }
  EXPECT_EQ(job_state_from_name("Done"), JobState::Interrupted);
  EXPECT_EQ(job_state_from_name(""), JobState::Interrupted);
  EXPECT_EQ(log_level_from_name("warn"), LogLevel::Warn);
  EXPECT_EQ(log_level_from_name("error"), LogLevel::Error);
  EXPECT_EQ(log_level_from_name("WARN"), LogLevel::Info);
  EXPECT_EQ(log_level_name(LogLevel::Error), "error");
}

}  // namespace
}  // namespace zv
