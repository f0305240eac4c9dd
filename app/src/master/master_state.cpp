/*
 * Keeps the latest report in a mutex-guarded slot, where readers leave with a copy and a writer
 * replaces the whole value before notifying, and converts a report to JSON.
 */
#include "app/src/master/master_state.h"

#include <cmath>

#include "app/src/project/mastering_json.h"

namespace zv {
namespace {

// JSON has no NaN or infinity, so both become null like an absent value.
JsonValue finite_or_null(std::optional<double> v) {
  return v && std::isfinite(*v) ? JsonValue(*v) : JsonValue();
}

}  // namespace

MasterState master_state_new(ChangeNotifier notifier) {
  return MasterState{std::make_shared<MasterReportSlot>(), std::move(notifier)};
}

std::optional<LoudnessReport> master_latest_loudness(const MasterState& state) {
  std::lock_guard lock(state.slot->mutex);
  return state.slot->report;
}

void master_replace_report(const MasterState& state, LoudnessReport report) {
  {
    // The inner scope drops the lock before the notifier runs; a listener reading the report on
    // this thread would otherwise deadlock.
    std::lock_guard lock(state.slot->mutex);
    state.slot->report = std::move(report);
  }
  state.notifier();
}

JsonValue loudness_report_to_json(const LoudnessReport& r) {
  JsonValue o = JsonValue::object();
  o.set("path", r.path);
  o.set("mastering", mastering_json(r.mastering, JsonForm::FieldOrder));
  o.set("integrated", finite_or_null(r.integrated));
  o.set("truePeakDb", finite_or_null(r.truePeakDb));
  o.set("target", finite_or_null(r.target));
  o.set("measuredAt", r.measuredAt);
  return o;
}

}  // namespace zv
