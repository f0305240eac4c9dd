// Opening the recorder under the recorder slot's lock, and the recorder thread's events as the window
// receives them ("recorder:levels", "recorder:lost"). The recorder commands build on these.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/src/core/app_error.h"
#include "app/src/core/events.h"
#include "app/src/core/json_value.h"
#include "app/src/main/core.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/record/recorder_thread.h"

namespace zv {

struct RecorderInfo {
  std::string device;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::optional<uint32_t> output_rate;
};

// Command thread, holding the slot's lock throughout (the wait for the input included): "record.busy"
// while a take runs; otherwise an open recorder is closed (its thread joined) and a new one opened on
// `host`. On failure the slot holds no recorder and the input's error is answered.
AppResult<RecorderInfo> recorder_start_locked(RecorderSlot& slot,
                                              std::shared_ptr<audio::host::AudioHost> host,
                                              const std::optional<std::string>& device,
                                              std::optional<uint32_t> preferred_rate,
                                              std::optional<uint32_t> output_rate, EventEmitter emit);

// {"peaks": [f32...], "recorded": seconds or null, "inputLatencyMs": f64}
JsonValue recorder_levels_to_json(const audio::RecorderLevels& levels);

}  // namespace zv
