/*
 * Holds the SQL for jobs, their log and the lists of temporary paths. Each public function takes
 * the Store lock for its whole run and turns SQL errors into application errors; the helpers in
 * the unnamed namespace work on a bare connection and rely on the caller holding that lock. A job
 * is inserted as queued, moves through state updates and is closed by jobs_finish. Jobs left
 * unfinished by an earlier run are marked interrupted by jobs_recover_and_list, which also gives
 * the list to start from.
 */
#include "app/src/store/jobs_db.h"

#include <cmath>

#include "app/src/core/clock.h"
#include "app/src/store/store.h"
#include "zorvane-base/src/log/logger.h"

namespace zv {

constexpr Logger kLog("store");

// These names are what the state column stores, and the SQL below spells some of them out
// ('queued', 'running', 'paused', 'interrupted'). Renaming one means changing those statements and
// dealing with rows already written.
std::string_view job_state_name(JobState s) {
  switch (s) {
    case JobState::Queued:
      return "queued";
    case JobState::Running:
      return "running";
    case JobState::Paused:
      return "paused";
    case JobState::Done:
      return "done";
    case JobState::Failed:
      return "failed";
    case JobState::Cancelled:
      return "cancelled";
    case JobState::Interrupted:
      break;
  }
  return "interrupted";
}

JobState job_state_from_name(std::string_view name) {
  // Matching goes through job_state_name, so both directions share one set of names. A new state
  // has to be added to this list too, or it would read back as Interrupted.
  for (JobState s : {JobState::Queued, JobState::Running, JobState::Paused, JobState::Done, JobState::Failed,
                     JobState::Cancelled}) {
    if (name == job_state_name(s)) return s;
  }
  return JobState::Interrupted;
}

std::string_view log_level_name(LogLevel l) {
  switch (l) {
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
    case LogLevel::Info:
      break;
  }
  return "info";
}

// The text must match exactly: "WARN" reads as Info.
LogLevel log_level_from_name(std::string_view name) {
  if (name == "warn") return LogLevel::Warn;
  if (name == "error") return LogLevel::Error;
  return LogLevel::Info;
}

namespace {

using sql::SqlResult;

// The first column of every row the statement gives, as texts.
SqlResult<std::vector<std::string>> texts_of(sql::Statement& st) {
  std::vector<std::string> out;
  for (;;) {
    ZV_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    ZV_TRY_ASSIGN(std::string text, st.col_text(0));
    out.push_back(std::move(text));
  }
  return out;
}

// Columns are read by position, so the order must stay that of the SELECT in recover_and_list: id,
// kind, state, progress, error, created_at, finished_at, active_ms. The step, the remaining time
// and the pausable flag are not read here and keep their defaults.
SqlResult<JobView> read_job_row(const sql::Statement& st) {
  JobView v;
  ZV_TRY_ASSIGN(v.id, st.col_i64(0));
  ZV_TRY_ASSIGN(v.kind, st.col_text(1));
  ZV_TRY_ASSIGN(const std::string state, st.col_text(2));
  v.state = job_state_from_name(state);
  ZV_TRY_ASSIGN(v.progress, st.col_f64(3));
  ZV_TRY_ASSIGN(const std::optional<std::string> error, st.col_opt_text(4));
  if (error) {
    auto parsed = app_error_from_json(*error);
    if (parsed.ok()) {
      v.error = std::move(parsed).value();
    } else {
      // The row stays listed with its state; only the unreadable text is left out, and said.
      kLog.warn("job %lld: unreadable error %s: %s", static_cast<long long>(v.id), error->c_str(),
                parsed.error().text().c_str());
    }
  }
  ZV_TRY_ASSIGN(v.created_at, st.col_i64(5));
  ZV_TRY_ASSIGN(v.finished_at, st.col_opt_i64(6));
  ZV_TRY_ASSIGN(v.elapsed_ms, st.col_i64(7));
  return v;
}

// Ordered by id and not by time, so entries with the same millisecond keep a fixed order. A job
// without entries gives an empty list.
SqlResult<std::vector<LogEntry>> log_list(sql::Connection& c, std::int64_t job_id) {
  ZV_TRY_ASSIGN(sql::Statement st,
                c.prepare("SELECT at, level, code, params FROM job_log WHERE job_id = ?1 ORDER BY id"));
  ZV_TRY(st.bind({job_id}));
  std::vector<LogEntry> out;
  for (;;) {
    ZV_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    LogEntry e;
    ZV_TRY_ASSIGN(e.at, st.col_i64(0));
    ZV_TRY_ASSIGN(const std::string level, st.col_text(1));
    e.level = log_level_from_name(level);
    ZV_TRY_ASSIGN(e.code, st.col_text(2));
    ZV_TRY_ASSIGN(const std::string params, st.col_text(3));
    auto parsed = params_map_from_json(params);
    if (parsed.ok()) {
      e.params = std::move(parsed).value();
    } else {
      // The entry stays with its code; only the unreadable parameters are left out, and said.
      kLog.warn("job %lld: log entry %s with unreadable parameters %s: %s", static_cast<long long>(job_id),
                e.code.c_str(), params.c_str(), parsed.error().text().c_str());
    }
    out.push_back(std::move(e));
  }
  return out;
}

SqlResult<JobKindParams> kind_params(sql::Connection& c, std::int64_t id) {
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT kind, params FROM jobs WHERE id = ?1"));
  ZV_TRY(st.bind({id}));
  ZV_TRY(st.step_row());
  JobKindParams kp;
  ZV_TRY_ASSIGN(kp.kind, st.col_text(0));
  ZV_TRY_ASSIGN(kp.params, st.col_text(1));
  return kp;
}

// Meant to run before any job of this session starts: it marks every queued, running or paused row
// as interrupted, including one that is really running. The log rows and the state change share
// one transaction, so neither is kept without the other. A second run finds no unfinished rows and
// adds nothing. With job 1 done, 2 running and 3 queued, jobs 2 and 3 each get one log row, and
// the list starts with 3 and 2, both interrupted.
SqlResult<std::vector<JobView>> recover_and_list(sql::Connection& c, std::int64_t now) {
  ZV_TRY_ASSIGN(sql::Transaction txn, sql::Transaction::begin(c));
  // The log rows go first, so exactly the jobs that the update below marks get one.
  ZV_TRY(
      c.execute("INSERT INTO job_log (job_id, at, level, code, params) "
                "SELECT id, ?1, 'warn', 'jobs.interrupted', '{}' FROM jobs "
                "WHERE state IN ('queued', 'running', 'paused')",
                {now}));
  // The condition must stay the same as in the INSERT above, or jobs would be marked without a log
  // row or logged without being marked.
  ZV_TRY(
      c.execute("UPDATE jobs SET state = 'interrupted', finished_at = ?1 "
                "WHERE state IN ('queued', 'running', 'paused')",
                {now}));
  std::vector<JobView> out;
  {
    // Read after the update, so the list already shows the new states. The limit cuts only this
    // list, newest ids first; the update above covers older jobs as well. The surrounding block
    // ends the statement's life before the commit.
    ZV_TRY_ASSIGN(sql::Statement st,
                  c.prepare("SELECT id, kind, state, progress, error, created_at, finished_at, "
                            "active_ms FROM jobs ORDER BY id DESC LIMIT ?1"));
    ZV_TRY(st.bind({kJobsLoadedAtStart}));
    for (;;) {
      ZV_TRY_ASSIGN(const bool row, st.step());
      if (!row) break;
      ZV_TRY_ASSIGN(JobView v, read_job_row(st));
      out.push_back(std::move(v));
    }
  }
  ZV_TRY(txn.commit());
  return out;
}

}  // namespace

AppResult<std::int64_t> jobs_insert(Store& store, const std::string& kind, const std::string& params_json,
                                    std::int64_t created_at) {
  auto lock = store.lock();
  auto r = lock->execute("INSERT INTO jobs (kind, params, state, created_at) VALUES (?1, ?2, 'queued', ?3)",
                         {std::string_view(kind), std::string_view(params_json), created_at});
  if (!r.ok()) return Err{store_error(r.error())};
  return lock->last_insert_rowid();  // read before the lock goes
}

// Without a start time, coalesce keeps the stored one, so a pause or resume need not know it; a
// given time replaces it. The move from the old state to the new one is not checked, and an
// unknown id matches no row without being an SQL error.
AppResult<std::int64_t> jobs_set_state(Store& store, std::int64_t id, JobState state,
                                       std::optional<std::int64_t> started_at) {
  auto lock = store.lock();
  return store_lift(
      lock->execute("UPDATE jobs SET state = ?2, started_at = coalesce(?3, started_at) WHERE id = ?1",
                    {id, job_state_name(state), sql::opt_value(started_at)}));
}

// Writes the end of a job in one statement, so its state, error and times change together. The
// error is replaced even when none is given, which clears an earlier one, while progress that is
// not finite leaves the stored value: with 0.4 in the row, NaN keeps 0.4.
AppResult<std::int64_t> jobs_finish(Store& store, std::int64_t id, JobState state, double progress,
                                    const std::optional<std::string>& error_json, std::int64_t finished_at,
                                    std::int64_t active_ms) {
  // SQLite binds NaN as NULL, which the NOT NULL column refuses: the job would stay "running" and its
  // error be lost. A NULL here keeps the stored value instead.
  const sql::Value p = std::isfinite(progress) ? sql::Value{progress} : sql::Value{nullptr};
  auto lock = store.lock();
  return store_lift(
      lock->execute("UPDATE jobs SET state = ?2, progress = coalesce(?3, progress), error = ?4, "
                    "finished_at = ?5, active_ms = ?6 WHERE id = ?1",
                    {id, job_state_name(state), p, sql::opt_value(error_json), finished_at, active_ms}));
}

AppResult<std::int64_t> job_log_append(Store& store, std::int64_t job_id, LogLevel level,
                                       const std::string& code, const std::string& params_json) {
  // Taken before the lock, so waiting for the Store does not shift the entry's time. Two threads
  // can therefore store entries whose times run slightly against their ids.
  const std::int64_t now = now_unix_ms();
  auto lock = store.lock();
  return store_lift(lock->execute(
      "INSERT INTO job_log (job_id, at, level, code, params) VALUES (?1, ?2, ?3, ?4, ?5)",
      {job_id, now, log_level_name(level), std::string_view(code), std::string_view(params_json)}));
}

AppResult<std::vector<LogEntry>> job_log_list(Store& store, std::int64_t job_id) {
  auto lock = store.lock();
  return store_lift(log_list(lock.conn(), job_id));
}

AppResult<JobKindParams> jobs_get_kind_params(Store& store, std::int64_t id) {
  auto lock = store.lock();
  return store_lift(kind_params(lock.conn(), id));
}

AppResult<std::vector<JobView>> jobs_recover_and_list(Store& store, std::int64_t now) {
  auto lock = store.lock();
  return store_lift(recover_and_list(lock.conn(), now));
}

AppResult<void> job_temporary_add(Store& store, std::int64_t job_id, const std::string& path) {
  auto lock = store.lock();
  // OR IGNORE turns a uniqueness conflict into no change, and the caller gets Ok in both cases.
  auto r = lock->execute("INSERT OR IGNORE INTO job_temporaries (job_id, path) VALUES (?1, ?2)",
                         {job_id, std::string_view(path)});
  if (!r.ok()) return Err{store_error(r.error())};
  return Ok{};
}

// Without a job id the bound value is NULL, which makes "?1 IS NULL" true for each row and lists
// the paths of all jobs; with 7 only the rows of job 7 come back. Paths come in rowid order.
AppResult<std::vector<std::string>> job_temporaries_list(Store& store, std::optional<std::int64_t> job_id) {
  auto lock = store.lock();
  // The lambda gives the ZV_TRY macros a function returning SqlResult to leave from; store_lift
  // then converts its result once. It runs while the lock above is held.
  auto list = [&]() -> SqlResult<std::vector<std::string>> {
    ZV_TRY_ASSIGN(sql::Statement st, lock->prepare("SELECT path FROM job_temporaries WHERE ?1 IS NULL OR "
                                                   "job_id = ?1 ORDER BY rowid"));
    ZV_TRY(st.bind({sql::opt_value(job_id)}));
    return texts_of(st);
  };
  return store_lift(list());
}

// Deletes only the records, not the files they name, so the files have to be dealt with first or
// their paths are lost. No job id means the records of every job.
AppResult<void> job_temporaries_forget(Store& store, std::optional<std::int64_t> job_id) {
  auto lock = store.lock();
  auto r =
      lock->execute("DELETE FROM job_temporaries WHERE ?1 IS NULL OR job_id = ?1", {sql::opt_value(job_id)});
  if (!r.ok()) return Err{store_error(r.error())};
  return Ok{};
}

// These paths belong to no job, so they have a table of their own without a job id.
AppResult<void> command_temporary_add(Store& store, const std::string& path) {
  auto lock = store.lock();
  auto r =
      lock->execute("INSERT OR IGNORE INTO command_temporaries (path) VALUES (?1)", {std::string_view(path)});
  if (!r.ok()) return Err{store_error(r.error())};
  return Ok{};
}

AppResult<std::vector<std::string>> command_temporaries_list(Store& store) {
  auto lock = store.lock();
  auto list = [&]() -> SqlResult<std::vector<std::string>> {
    ZV_TRY_ASSIGN(sql::Statement st, lock->prepare("SELECT path FROM command_temporaries ORDER BY rowid"));
    ZV_TRY(st.bind({}));
    return texts_of(st);
  };
  return store_lift(list());
}

// An absent path clears the whole table. An empty string is not the same as absent: it is compared
// like any other path.
AppResult<void> command_temporaries_forget(Store& store, const std::optional<std::string>& path) {
  auto lock = store.lock();
  auto r =
      lock->execute("DELETE FROM command_temporaries WHERE ?1 IS NULL OR path = ?1", {sql::opt_value(path)});
  if (!r.ok()) return Err{store_error(r.error())};
  return Ok{};
}

}  // namespace zv
