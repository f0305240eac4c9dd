// Opening the recorder under the recorder slot's lock, and the recorder thread's events as the window
// receives them ("recorder:levels", "recorder:lost"). The recorder commands build on these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/core/app_error.h"
#include "app/src/core/events.h"
#include "app/src/core/json_value.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/record/recorder_thread.h"

namespace zv {

// The recorder slot: the open recorder, the take that runs on it (owned by the recorder commands) and
// whether the engine's monitor input was handed to it. One lock guards all three.
struct RecordingContext {
  std::filesystem::path project_path;
  std::vector<std::pair<std::string, std::filesystem::path>> takes;  // take name, file
};
struct RecorderSlot {
  std::mutex mutex;
  std::shared_ptr<audio::RecorderHandle> recorder;
  std::optional<RecordingContext> recording;
  bool monitor_connected = false;
};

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
