// The tuner's slot of Core: the running "audio-input" analysis, if any, behind one lock. A start replaces
// a running analysis; a stop empties the slot. Command threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/core/events.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::audio {
class MicHandle;
}

namespace zv {

// The running tuner analysis, if any. Dropping the handle stops and joins its thread.
struct MicSlot {
  std::mutex mutex;
  std::shared_ptr<audio::MicHandle> handle;
};

struct MicInfo {
  std::string device;
  std::uint32_t sample_rate = 0;
};

// Opens `device` (the default input when none) on the process's audio host for the tuner, reporting
// "mic:frame" and "mic:lost" through `emit`. Under the slot's lock: a running analysis is stopped (its
// thread joined) before the new input opens, and stays stopped when the opening fails.
AppResult<MicInfo> mic_start(MicSlot& slot, const std::optional<std::string>& device, EventEmitter emit);
// The same on `host`, or its opening's failure ("audio.inputFailed").
AppResult<MicInfo> mic_start_on(MicSlot& slot,
                                const audio::host::HostResult<std::shared_ptr<audio::host::AudioHost>>& host,
                                const std::optional<std::string>& device, EventEmitter emit);
// Empties the slot under its lock, then stops "audio-input" and waits for it outside the lock.
void mic_stop(MicSlot& slot);

}  // namespace zv
