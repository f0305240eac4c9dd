/*
 * Works out a job's elapsed time and remaining-time estimate, numbers its views for sending, and
 * turns views and log entries into JSON. Taking a view also writes the fresh times back into the
 * entry, so even a plain listing changes it.
 */
#include "app/src/jobs/job_entry.h"

#include <cmath>
#include <limits>

namespace zv {

std::optional<std::int64_t> job_eta_ms(JobState state, double progress, std::chrono::nanoseconds elapsed) {
  // Written as a negated range so that a NaN progress, which fails both comparisons, gives no
  // estimate either.
  if (state != JobState::Running || !(progress >= 0.01 && progress < 1.0)) return std::nullopt;
  const std::int64_t ns = elapsed.count();
  const double seconds =
      static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  // At progress 0.25 after 10 s: 0.75 * 10 / 0.25 * 1000 = 30,000 ms left.
  const double eta = (1.0 - progress) * seconds / progress * 1000.0;
  if (std::isnan(eta)) return 0;
  // As a double this literal rounds to 2^63, the first value that no longer fits; casting it would
  // be undefined.
  if (eta >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(eta);  // truncates toward zero
}

JobView jobs_view_eta(JobEntry& entry, MonoInstant now) {
  if (job_state_unfinished(entry.view.state) && entry.started) {
    std::chrono::nanoseconds paused = entry.paused_total;
    // A pause still open counts up to now, so the elapsed time stands still while the job is
    // paused.
    if (entry.paused_since) paused += now - *entry.paused_since;
    std::chrono::nanoseconds elapsed = (now - *entry.started) - paused;
    if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
    entry.view.elapsed_ms = elapsed.count() / 1'000'000;
    entry.view.eta_ms = job_eta_ms(entry.view.state, entry.view.progress, elapsed);
  }
  return entry.view;
}

NumberedView jobs_view_numbered(JobEntry& entry, MonoInstant now) {
  NumberedView out{jobs_view_eta(entry, now), entry.control, 0};
  // Numbers start at 1, since emit drops any view not above view_queued, which starts at 0.
  if (out.control) out.number = ++out.control->views_taken;
  return out;
}

JsonValue job_view_to_json(const JobView& v) {
  JsonValue o = JsonValue::object();
  o.set("id", JsonValue(v.id));
  o.set("kind", JsonValue(v.kind));
  o.set("state", JsonValue(job_state_name(v.state)));
  // JSON has no NaN, so an unknown progress goes out as null.
  o.set("progress", std::isfinite(v.progress) ? JsonValue(v.progress) : JsonValue());
  o.set("step", JsonValue::opt(v.step));
  o.set("elapsedMs", JsonValue(v.elapsed_ms));
  o.set("etaMs", JsonValue::opt(v.eta_ms));
  o.set("pausable", JsonValue(v.pausable));
  o.set("error", v.error ? apperror_to_json_value(*v.error) : JsonValue());
  o.set("createdAt", JsonValue(v.created_at));
  o.set("finishedAt", JsonValue::opt(v.finished_at));
  return o;
}

JsonValue log_entry_to_json(const LogEntry& e) {
  JsonValue params = JsonValue::object();
  for (const auto& [name, value] : e.params)
    params.append_member(name, JsonValue(value));  // names are unique
  JsonValue o = JsonValue::object();
  o.set("at", JsonValue(e.at));
  o.set("level", JsonValue(log_level_name(e.level)));
  o.set("code", JsonValue(e.code));
  o.set("params", std::move(params));
  return o;
}

}  // namespace zv
