// The retry table: the kinds a failed, cancelled or interrupted job can be rebuilt from, each filled in
// by the subsystem that owns the kind when it registers its builder. A kind with no builder yet, or
// outside the table ("app.update"), is not retryable.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_manager.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

inline constexpr std::array<std::string_view, 24> kRetryableJobKinds = {
    "cache.trim",       "library.import",  "library.analyze", "library.chords",         "library.music",
    "library.notes",    "loops.analyze",   "loops.export",    "repair.process",         "master.loudness",
    "playlist.measure", "playlist.render", "ai.separate",     "ai.model.install",       "ai.runtime.install",
    "karaoke.analyze",  "karaoke.render",  "convert.batch",   "convert.ffmpeg.install", "modules.install",
    "project.export",   "project.import",  "project.render",  "project.renderTracks"};

class JobRebuildTable {
 public:
  // Reads the stored parameters and builds the task; nothing on any refusal.
  using Rebuild = std::function<std::optional<JobTask>(const JsonValue& params)>;

  // Any thread. False for a kind outside the table; a second registration replaces the first.
  bool register_kind(std::string_view kind, Rebuild rebuild);
  // The kinds one builder serves, told which kind it rebuilds; false if any kind is outside the table.
  using KindRebuild = std::function<std::optional<JobTask>(const std::string& kind, const JsonValue& params)>;
  bool register_kinds(std::initializer_list<std::string_view> kinds, const KindRebuild& rebuild);
  // Any thread. Nothing for an unregistered kind, or when its builder refuses (or throws).
  std::optional<JobTask> rebuild(const std::string& kind, const JsonValue& params) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Rebuild, std::less<>> builders_;
};

// A task rebuilt the way its command built it, or nothing when the builder refuses: the job is then not
// retryable.
std::optional<JobTask> job_rebuilt(AppResult<JobTask> built);
// The rebuild of a kind whose task is made from a request: the stored parameters `decode`d back into the
// request (any Result), then the task made from it by `make` as the first time.
template <class Decode, class Make>
std::optional<JobTask> job_rebuilt_from(const JsonValue& params, Decode&& decode, Make&& make) {
  auto request = decode(params);
  if (!request.ok()) return std::nullopt;
  return job_rebuilt(make(std::move(request).value()));
}

// The manager's task factory over a table that outlives it.
JobManager::TaskFactory job_task_factory(std::shared_ptr<const JobRebuildTable> table);

// A parameter that is a JSON integer fitting a signed 64-bit value; nothing for a float, a string, a
// missing key or parameters that are not an object.
std::optional<std::int64_t> job_param_i64(const JsonValue& params, std::string_view key);
// A JSON integer of zero or more.
std::optional<std::uint64_t> job_param_u64(const JsonValue& params, std::string_view key);

}  // namespace zv
