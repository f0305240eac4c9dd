// The job records shared by the job statements and the job manager: states, the front end's view of a
// job, and log lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// The order matters: below Done a job is unfinished; from Failed on it can be retried.
enum class JobState : std::uint8_t { Queued = 0, Running, Paused, Done, Failed, Cancelled, Interrupted };

std::string_view job_state_name(JobState s);
// Exact names; every other text (including "interrupted") reads as Interrupted.
JobState job_state_from_name(std::string_view name);
inline bool job_state_unfinished(JobState s) {
  return static_cast<int>(s) < 3;
}
inline bool job_state_retryable(JobState s) {
  return static_cast<int>(s) >= 4;
}

enum class LogLevel : std::uint8_t { Info = 0, Warn, Error };

std::string_view log_level_name(LogLevel l);
// "warn" and "error" map to their levels; any other text reads as Info.
LogLevel log_level_from_name(std::string_view name);

struct JobView {
  std::int64_t id = 0;
  std::string kind;
  JobState state = JobState::Queued;
  double progress = 0.0;  // written as null when not finite
  std::optional<std::string> step;
  std::int64_t elapsed_ms = 0;
  std::optional<std::int64_t> eta_ms;
  bool pausable = false;
  std::optional<AppError> error;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> finished_at;
};

struct LogEntry {
  std::int64_t at = 0;
  LogLevel level = LogLevel::Info;
  std::string code;
  std::map<std::string, std::string> params;
};

}  // namespace zv
