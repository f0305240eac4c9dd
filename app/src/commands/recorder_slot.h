// Opening the recorder under the recorder slot's lock, its thread reporting to the window through
// input_events.h. The recorder commands build on these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/commands/input_events.h"
#include "app/src/core/app_error.h"
#include "app/src/core/events.h"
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

}  // namespace zv
