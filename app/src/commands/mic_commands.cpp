#include "app/src/commands/mic_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/src/commands/call.h"
#include "app/src/core/json_write.h"
#include "app/src/player/player.h"
#include "app/src/settings/settings.h"
#include "app/src/shell/app_handle.h"
#include "zorvane-audio/src/capture/mic_thread.h"
#include "zorvane-audio/src/host/host_select.h"

namespace zv::commands {

namespace {

JsonValue mic_frame_to_json(const audio::MicFrame& f) {
  JsonValue o = JsonValue::object();
  o.set("time", f.time);
  o.set("hz", JsonValue::opt(f.hz));
  o.set("clarity", f.clarity);
  o.set("levelDb", f.level_db);
  return o;
}

// "audio-input" thread: each frame and the loss become events of the window that started the analysis.
class MicEventsToApp final : public audio::MicEvents {
 public:
  explicit MicEventsToApp(std::shared_ptr<shell::AppHandle> app) : app_(std::move(app)) {}
  void frame(const audio::MicFrame& f) override { emit("mic:frame", json_write(mic_frame_to_json(f))); }
  void lost() override { emit("mic:lost", "null"); }

 private:
  void emit(const std::string& event, const std::string& payload) {
    try {
      if (app_) app_->emit(event, payload);
    } catch (...) {
      // An event that cannot be sent is dropped; the analysis goes on.
    }
  }
  std::shared_ptr<shell::AppHandle> app_;
};

struct MicInfo {
  std::string device;
  uint32_t sample_rate = 0;
};

// Under the slot's lock: a running analysis is stopped (its thread joined) before the new input opens.
AppResult<MicInfo> mic_start_locked(MicSlot& slot, const std::optional<std::string>& device,
                                    std::shared_ptr<shell::AppHandle> app) {
  std::lock_guard lock(slot.mutex);
  slot.handle.reset();
  auto host = audio::host::process_audio_host();
  if (!host.ok())
    return Err{apperror_from_audio(audio::AudioError("audio.inputFailed", host.error().message))};
  auto started =
      audio::mic_thread_start(host.value(), device, std::make_shared<MicEventsToApp>(std::move(app)));
  if (!started.ok()) return Err{apperror_from_audio(started.error())};
  slot.handle = std::move(started).value();
  return MicInfo{slot.handle->device_name(), slot.handle->sample_rate()};
}

}  // namespace

void cmd_mic_start(MicContext& ctx, Call& call) {
  const auto device = ctx.settings.get().input_device;
  auto info = mic_start_locked(ctx.mic, device, call.request.origin);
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
