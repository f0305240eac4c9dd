// The tuner's "audio-input" thread reporting to the window that started it ("mic:frame", "mic:lost").
// Called on that thread; a report that cannot be sent is dropped and logged, and the thread goes on.
#pragma once

#include "app/src/core/events.h"
#include "zorvane-audio/src/capture/mic_thread.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

class MicEventsToApp final : public audio::MicEvents {
 public:
  explicit MicEventsToApp(EventEmitter emit);

  void frame(const audio::MicFrame& f) override;
  void lost() override;

 private:
  EventEmitter emit_;
};

// {"time", "hz" (null without a pitch), "clarity", "levelDb"}
JsonValue mic_frame_to_json(const audio::MicFrame& f);

}  // namespace zv
