/*
 * Turns each microphone frame into JSON text and hands it to the emitter as an event, while a lost
 * input goes out as an event with the literal payload null.
 */
#include "app/src/mic/input_events.h"

#include <utility>

#include "zorvane-base/src/json/json_write.h"

namespace zv {

MicEventsToApp::MicEventsToApp(EventEmitter emit) : emit_(std::move(emit)) {}

void MicEventsToApp::frame(const audio::MicFrame& f) {
  emit_event(emit_, "mic:frame", json_write(mic_frame_to_json(f)));
}

void MicEventsToApp::lost() {
  emit_event(emit_, "mic:lost", "null");
}

JsonValue mic_frame_to_json(const audio::MicFrame& f) {
  JsonValue o = JsonValue::object();
  o.set("time", f.time);
  o.set("hz", JsonValue::opt(f.hz));
  o.set("clarity", f.clarity);
  o.set("levelDb", f.level_db);
  return o;
}

}  // namespace zv
