/*
 * Turns the reports of the audio input threads into JSON and emits them as named window events.
 * Frames and levels have fixed event names, while the name of the loss event is chosen once, at
 * construction, from the source.
 */
#include "app/src/commands/input_events.h"

#include <utility>

#include "app/src/core/json_write.h"

namespace zv {

// lost_event_ can be a bare pointer because both names are string literals, which live for the
// whole run.
InputEventsToApp::InputEventsToApp(Source source, EventEmitter emit)
    : lost_event_(source == Source::Mic ? "mic:lost" : "recorder:lost"), emit_(std::move(emit)) {}

void InputEventsToApp::frame(const audio::MicFrame& f) {
  emit_event(emit_, "mic:frame", json_write(mic_frame_to_json(f)));
}

void InputEventsToApp::levels(const audio::RecorderLevels& l) {
  emit_event(emit_, "recorder:levels", json_write(recorder_levels_to_json(l)));
}

void InputEventsToApp::lost() {
  emit_event(emit_, lost_event_, "null");
}

JsonValue mic_frame_to_json(const audio::MicFrame& f) {
  JsonValue o = JsonValue::object();
  o.set("time", f.time);
  // The key is sent even without a pitch, with null as its value, so the page can rely on its
  // presence.
  o.set("hz", JsonValue::opt(f.hz));
  o.set("clarity", f.clarity);
  o.set("levelDb", f.level_db);
  return o;
}

JsonValue recorder_levels_to_json(const audio::RecorderLevels& levels) {
  JsonValue peaks = JsonValue::array();
  for (float p : levels.peaks) peaks.push(p);
  JsonValue o = JsonValue::object();
  o.set("peaks", std::move(peaks));
  o.set("recorded", JsonValue::opt(levels.recorded));
  o.set("inputLatencyMs", levels.input_latency_ms);
  return o;
}

}  // namespace zv
