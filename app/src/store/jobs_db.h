// Statements over jobs and job_log: the life of every job, its log, the read-back for a retry and the
// start-up recovery. Any thread; each call holds the Store lock for its whole run. The history only
// grows: nothing here deletes a row of jobs or job_log (a job's temporary names go once it has ended).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/store/job_records.h"
#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr std::int64_t kJobsLoadedAtStart = 50;

struct JobKindParams {
  std::string kind;
  std::string params;  // JSON text, unparsed
};

// Stores a new queued job; answers its id.
AppResult<std::int64_t> jobs_insert(Store& store, const std::string& kind, const std::string& params_json,
                                    std::int64_t created_at);
// A missing start time keeps the stored one, so started_at holds the first start.
AppResult<std::int64_t> jobs_set_state(Store& store, std::int64_t id, JobState state,
                                       std::optional<std::int64_t> started_at);
// A progress that is not finite is never written: the stored value (0 until a finish wrote one) stays,
// so the finish itself cannot fail on it.
AppResult<std::int64_t> jobs_finish(Store& store, std::int64_t id, JobState state, double progress,
                                    const std::optional<std::string>& error_json, std::int64_t finished_at,
                                    std::int64_t active_ms);
// Appends a log line stamped with the current time.
AppResult<std::int64_t> job_log_append(Store& store, std::int64_t job_id, LogLevel level,
                                       const std::string& code, const std::string& params_json);
// In insertion order; an unreadable params text reads as an empty map.
AppResult<std::vector<LogEntry>> job_log_list(Store& store, std::int64_t job_id);
// "store.error" {detail: "Query returned no rows"} when no row has the id.
AppResult<JobKindParams> jobs_get_kind_params(Store& store, std::int64_t id);
// In one transaction: logs "jobs.interrupted" for, then marks interrupted, every queued, running or
// paused job; answers the 50 newest jobs, newest first.
AppResult<std::vector<JobView>> jobs_recover_and_list(Store& store, std::int64_t now);

// The temporary files of a job's run, each named before it is created, so that a run killed before it
// could remove them leaves nothing for good. A name given twice is kept once.
AppResult<void> job_temporary_add(Store& store, std::int64_t job_id, const std::string& path);
// The names of one job, or of every job, in the order they were given.
AppResult<std::vector<std::string>> job_temporaries_list(Store& store, std::optional<std::int64_t> job_id);
// Forgets the names of one job, or of every job.
AppResult<void> job_temporaries_forget(Store& store, std::optional<std::int64_t> job_id);

// The same for a command that writes a large file outside any job (the export of stems): each name given
// before its file is made, forgotten once the file is gone or has its final name.
AppResult<void> command_temporary_add(Store& store, const std::string& path);
// In the order they were given.
AppResult<std::vector<std::string>> command_temporaries_list(Store& store);
// Forgets one name, or every name.
AppResult<void> command_temporaries_forget(Store& store, const std::optional<std::string>& path);

}  // namespace zv
