// The recorder thread's reports as events of the window that opened it: "recorder:levels" and
// "recorder:lost". Called on "audio-record"; a report that cannot be sent is dropped and logged, and the
// thread goes on.
#pragma once

#include "app/src/core/events.h"
#include "zorvane-audio/src/record/recorder_thread.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

class RecorderEventsToApp final : public audio::RecorderEvents {
 public:
  explicit RecorderEventsToApp(EventEmitter emit);
  void levels(const audio::RecorderLevels& l) override;
  void lost() override;

 private:
  EventEmitter emit_;
};

// {"peaks": [f32...], "recorded": seconds or null, "inputLatencyMs": f64}
JsonValue recorder_levels_to_json(const audio::RecorderLevels& levels);

}  // namespace zv
