// The recorder slot of Core: the open recorder, the take that runs on it and whether the engine's
// monitor input was handed to it, under one lock. Opening and closing the recorder; the takes and the
// monitoring build on it (recorder_capture.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/src/core/events.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/record/recorder_thread.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct Settings;

// One planned take: its track name ("Voix (prise 2)") and its file in the project's media folder.
struct RecordingTake {
  std::string name;
  std::filesystem::path path;
};
// The running take: the project folder it records into and one take per armed track, in order.
struct RecordingContext {
  std::filesystem::path project_path;
  std::vector<RecordingTake> takes;
};
struct RecorderSlot {
  std::mutex mutex;
  std::shared_ptr<audio::RecorderHandle> recorder;
  std::optional<RecordingContext> recording;
  bool monitor_connected = false;
  // The engine hands its monitor input out once per output stream: the last one taken, for a recorder
  // opened after the one it was connected to (never two at once: the old thread is joined first).
  std::optional<audio::MonitorInput> monitor_input;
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

// Command thread: recorder_start_locked on the process's audio host with `device`, else the settings'
// input; at the output's rate while the engine has an output (monitoring needs both rates equal), else at
// the settings' rate.
AppResult<RecorderInfo> recorder_open(RecorderSlot& slot, const audio::EngineHandle& engine,
                                      const Settings& settings, const std::optional<std::string>& device,
                                      EventEmitter emit);

// Command thread: empties the slot under its lock, then (outside it) drops the recorder, which ends
// "audio-record" and waits for it; a take in progress is completed there, its files left where they are
// and added to no project. When the monitor input had been connected, the engine stops monitoring.
void recorder_close(RecorderSlot& slot, const audio::EngineHandle* engine);

}  // namespace zv
