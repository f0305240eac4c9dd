/*
 * Starts and stops the one tuner analysis that a slot can hold. A start wraps the emitter in an
 * event reporter, opens the input on the given host and keeps the returned handle, all under the
 * slot's mutex.
 */
#include "app/src/mic/mic_slot.h"

#include <utility>

#include "app/src/mic/input_events.h"
#include "app/src/player/audio_app_error.h"
#include "zorvane-audio/src/capture/mic_thread.h"
#include "zorvane-audio/src/host/host_select.h"

namespace zv {

AppResult<MicInfo> mic_start(MicSlot& slot, const std::optional<std::string>& device, EventEmitter emit) {
  return mic_start_on(slot, audio::host::process_audio_host(), device, std::move(emit));
}

AppResult<MicInfo> mic_start_on(MicSlot& slot,
                                const audio::host::HostResult<std::shared_ptr<audio::host::AudioHost>>& host,
                                const std::optional<std::string>& device, EventEmitter emit) {
  std::lock_guard lock(slot.mutex);
  // Done before the host is looked at, so even a host error ends the old analysis.
  slot.handle.reset();
  if (!host.ok())
    return Err{apperror_from_audio(audio::AudioError("audio.inputFailed", host.error().message))};
  auto started =
      audio::mic_thread_start(host.value(), device, std::make_shared<MicEventsToApp>(std::move(emit)));
  if (!started.ok()) return Err{apperror_from_audio(started.error())};
  slot.handle = std::move(started).value();
  return MicInfo{slot.handle->device_name(), slot.handle->sample_rate()};
}

void mic_stop(MicSlot& slot) {
  std::shared_ptr<audio::MicHandle> running;
  {
    std::lock_guard lock(slot.mutex);
    // The move leaves the slot null; on an empty slot the reset below does nothing.
    running = std::move(slot.handle);
  }
  running.reset();  // stops "audio-input" and waits for it, outside the lock
}

}  // namespace zv
