// The reports of the engine's input threads as events of the window that started them: the tuner's
// "audio-input" ("mic:frame", "mic:lost") and the recorder's "audio-record" ("recorder:levels",
// "recorder:lost"). Called on those threads; a report that cannot be sent is dropped and logged, and the
// thread goes on.
#pragma once

#include "app/src/core/events.h"
#include "app/src/core/json_value.h"
#include "zorvane-audio/src/capture/mic_thread.h"
#include "zorvane-audio/src/record/recorder_thread.h"

namespace zv {

class InputEventsToApp final : public audio::MicEvents, public audio::RecorderEvents {
 public:
  enum class Source { Mic, Recorder };  // which thread reports, and so which loss event it sends
  InputEventsToApp(Source source, EventEmitter emit);

  void frame(const audio::MicFrame& f) override;
  void levels(const audio::RecorderLevels& l) override;
  void lost() override;

 private:
  const char* lost_event_;
  EventEmitter emit_;
};

// {"time", "hz" (null without a pitch), "clarity", "levelDb"}
JsonValue mic_frame_to_json(const audio::MicFrame& f);
// {"peaks": [f32...], "recorded": seconds or null, "inputLatencyMs": f64}
JsonValue recorder_levels_to_json(const audio::RecorderLevels& levels);

}  // namespace zv
