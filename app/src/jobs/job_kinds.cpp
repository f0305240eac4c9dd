/*
 * Turns a stored job's kind and JSON parameters back into a task that can run. Builders are
 * registered under a mutex; a retry reaches them through the factory, which looks up the kind and
 * runs its builder. The parameter readers answer nothing for a value of the wrong type or range,
 * so a builder can refuse it, and the retry is then refused as well.
 */
#include "app/src/jobs/job_kinds.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "zorvane-base/src/log/logger.h"

namespace zv {

constexpr Logger kLog("jobs");

bool JobRebuildTable::register_kind(std::string_view kind, Rebuild rebuild) {
  if (std::find(kRetryableJobKinds.begin(), kRetryableJobKinds.end(), kind) == kRetryableJobKinds.end())
    return false;
  std::lock_guard lock(mutex_);
  builders_.insert_or_assign(std::string(kind), std::move(rebuild));
  return true;
}

bool JobRebuildTable::register_kinds(std::initializer_list<std::string_view> kinds,
                                     const KindRebuild& rebuild) {
  bool all = true;
  for (std::string_view kind : kinds) {
    // The registration stands left of &&, so the remaining kinds are still registered after one is
    // refused. Each lambda owns its kind as a string, because the view may not outlive this call.
    all =
        register_kind(kind, [rebuild, k = std::string(kind)](const JsonValue& p) { return rebuild(k, p); }) &&
        all;
  }
  return all;
}

std::optional<JobTask> JobRebuildTable::rebuild(const std::string& kind, const JsonValue& params) const {
  Rebuild fn;
  {
    std::lock_guard lock(mutex_);
    auto it = builders_.find(kind);
    if (it == builders_.end()) return std::nullopt;
    // Copied so that the builder runs without the lock: it may be slow, and a new registration may
    // replace the stored one meanwhile.
    fn = it->second;
  }
  // Every refusal of a builder gives nothing (the retry is refused as not retryable); a fault is a
  // programming error, told with its cause rather than passed off as a refusal.
  try {
    return fn(params);
  } catch (const std::exception& e) {
    kLog.error("rebuilding a %s job failed: %s", kind.c_str(), e.what());
  } catch (...) {
    kLog.error("rebuilding a %s job failed", kind.c_str());
  }
  return std::nullopt;
}

JobManager::TaskFactory job_task_factory(std::shared_ptr<const JobRebuildTable> table) {
  // The factory shares ownership, so the table lives as long as any copy of it.
  return [table = std::move(table)](const std::string& kind, const JsonValue& params) {
    return table->rebuild(kind, params);
  };
}

std::optional<JobTask> job_rebuilt(AppResult<JobTask> built) {
  if (!built.ok()) return std::nullopt;
  return std::move(built).value();
}

std::optional<std::int64_t> job_param_i64(const JsonValue& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const JsonValue* v = params.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind() == JsonValue::Kind::Int) return v->as_int();
  // A larger unsigned value would turn negative in the cast, so it gives nothing.
  if (v->kind() == JsonValue::Kind::UInt &&
      v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->as_uint());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> job_param_u64(const JsonValue& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const JsonValue* v = params.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind() == JsonValue::Kind::UInt) return v->as_uint();
  // Without the sign check, -1 would become 18446744073709551615.
  if (v->kind() == JsonValue::Kind::Int && v->as_int() >= 0) return static_cast<std::uint64_t>(v->as_int());
  return std::nullopt;
}

}  // namespace zv
