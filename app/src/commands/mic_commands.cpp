#include "app/src/commands/mic_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/src/commands/call.h"
#include "app/src/commands/input_events.h"
#include "app/src/player/player.h"
#include "app/src/settings/settings.h"
#include "zorvane-audio/src/capture/mic_thread.h"
#include "zorvane-audio/src/host/host_select.h"

namespace zv::commands {

namespace {

struct MicInfo {
  std::string device;
  uint32_t sample_rate = 0;
};

// Under the slot's lock: a running analysis is stopped (its thread joined) before the new input opens.
AppResult<MicInfo> mic_start_locked(MicSlot& slot, const std::optional<std::string>& device,
                                    EventEmitter emit) {
  std::lock_guard lock(slot.mutex);
  slot.handle.reset();
  auto host = audio::host::process_audio_host();
  if (!host.ok())
    return Err{apperror_from_audio(audio::AudioError("audio.inputFailed", host.error().message))};
  auto started = audio::mic_thread_start(
      host.value(), device,
      std::make_shared<MicEventsToApp>(std::move(emit)));
  if (!started.ok()) return Err{apperror_from_audio(started.error())};
  slot.handle = std::move(started).value();
  return MicInfo{slot.handle->device_name(), slot.handle->sample_rate()};
}

}  // namespace

void cmd_mic_start(MicContext& ctx, Call& call) {
  const auto device = ctx.settings.get().input_device;
  auto info = mic_start_locked(ctx.mic, device, call.emitter());
  if (!info.ok()) return call.fail(info.error());
  call.ok(mic_info_to_json(info->device, info->sample_rate));
}

void cmd_mic_stop(MicContext& ctx, Call& call) {
  std::shared_ptr<audio::MicHandle> running;
  {
    std::lock_guard lock(ctx.mic.mutex);
    running = std::move(ctx.mic.handle);
  }
  running.reset();  // stops "audio-input" and waits for it, outside the lock
  call.ok_null();
}

}  // namespace zv::commands
