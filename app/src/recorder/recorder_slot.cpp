/*
 * Opens and closes the one recorder a slot holds, with the slot's lock guarding its fields.
 * Opening replaces the old recorder under the lock; closing takes everything out under it, joins
 * the thread outside it, then puts the monitor input back for the next recorder.
 */
#include "app/src/recorder/recorder_slot.h"

#include <utility>

#include "app/src/player/audio_app_error.h"
#include "app/src/recorder/recorder_events.h"
#include "app/src/settings/settings.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/host/host_select.h"

namespace zv {

AppResult<RecorderInfo> recorder_start_locked(RecorderSlot& slot,
                                              std::shared_ptr<audio::host::AudioHost> host,
                                              const std::optional<std::string>& device,
                                              std::optional<uint32_t> preferred_rate,
                                              std::optional<uint32_t> output_rate, EventEmitter emit) {
  std::lock_guard lock(slot.mutex);
  if (slot.recorder && slot.recording) return Err{app_error_new("record.busy")};
  slot.recorder.reset();  // stops and joins the old thread
  slot.recording.reset();
  // monitor_input stays: with the flag down, recorder_monitor_apply connects it to the new
  // recorder when the engine has no fresh one.
  slot.monitor_connected = false;
  if (!host) return Err{apperror_from_audio(audio::AudioError("audio.inputFailed", "aucun hôte audio"))};
  auto started = audio::recorder_thread_start(std::move(host), device, preferred_rate,
                                              std::make_shared<RecorderEventsToApp>(std::move(emit)));
  if (!started.ok()) return Err{apperror_from_audio(started.error())};
  slot.recorder = std::move(started).value();
  return RecorderInfo{slot.recorder->device_name(), slot.recorder->sample_rate(), slot.recorder->channels(),
                      output_rate};
}

AppResult<RecorderInfo> recorder_open(RecorderSlot& slot, const audio::EngineHandle& engine,
                                      const Settings& settings, const std::optional<std::string>& device,
                                      EventEmitter emit) {
  const std::optional<uint32_t> output_rate = engine.output_rate();
  // With the output at 48000 and the settings at 44100, 48000 is requested.
  const std::optional<uint32_t> requested = output_rate ? output_rate : settings.sample_rate;
  auto host = audio::host::process_audio_host();
  // A host that failed goes in as null, which is answered as "audio.inputFailed" after the old
  // recorder is closed.
  return recorder_start_locked(slot, host.ok() ? host.value() : nullptr,
                               device ? device : settings.input_device, requested, output_rate,
                               std::move(emit));
}

void recorder_close(RecorderSlot& slot, const audio::EngineHandle* engine) {
  std::shared_ptr<audio::RecorderHandle> recorder;
  std::optional<audio::MonitorInput> monitor_input;
  bool monitor_connected = false;
  {
    std::lock_guard lock(slot.mutex);
    recorder = std::move(slot.recorder);
    slot.recorder.reset();
    slot.recording.reset();
    monitor_connected = slot.monitor_connected;
    slot.monitor_connected = false;
    // Out of reach until the thread that writes into it has ended.
    monitor_input = std::move(slot.monitor_input);
    // A moved-from optional still holds a value; without this reset the check below would find one
    // and drop the real input.
    slot.monitor_input.reset();
  }
  recorder.reset();  // joins "audio-record", which completes a running take
  if (monitor_input) {
    std::lock_guard lock(slot.mutex);
    // The lock was free during the join, so another command may have stored a newer input, which
    // then stays.
    if (!slot.monitor_input) slot.monitor_input = std::move(monitor_input);
  }
  if (monitor_connected && engine) {
    engine->set_monitor_gain(0.0f);
    engine->set_monitoring(false);
  }
}

}  // namespace zv
