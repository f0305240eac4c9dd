/*
 * Turns each report of the recorder thread into a named window event with a JSON text as payload,
 * sent through the emitter given at construction.
 */
#include "app/src/recorder/recorder_events.h"

#include <utility>

#include "zorvane-base/src/json/json_write.h"

namespace zv {

RecorderEventsToApp::RecorderEventsToApp(EventEmitter emit) : emit_(std::move(emit)) {}

void RecorderEventsToApp::levels(const audio::RecorderLevels& l) {
  emit_event(emit_, "recorder:levels", json_write(recorder_levels_to_json(l)));
}

void RecorderEventsToApp::lost() {
  emit_event(emit_, "recorder:lost", "null");
}

JsonValue recorder_levels_to_json(const audio::RecorderLevels& levels) {
  JsonValue peaks = JsonValue::array();
  for (float p : levels.peaks) peaks.push(p);
  JsonValue o = JsonValue::object();
  o.set("peaks", std::move(peaks));
  // Set even without a value, as null, so the object keeps its three keys.
  o.set("recorded", JsonValue::opt(levels.recorded));
  o.set("inputLatencyMs", levels.input_latency_ms);
  return o;
}

}  // namespace zv
