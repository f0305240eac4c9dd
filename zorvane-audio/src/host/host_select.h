// Chooses the process's audio host once at start-up: ZORVANE_AUDIO_HOST=virtual:<file.json> selects the
// virtual devices of that file, anything else (or nothing) the system's ALSA devices.
#pragma once

#include <memory>
#include <string_view>

#include "zorvane-audio/src/host/audio_host.h"

namespace zv::audio::host {

// Builds the host named by `spec` ("virtual:<file.json>", "alsa", or empty for ALSA). A virtual file that
// cannot be read is an error naming the file and the member; there is no silent fallback to ALSA.
HostResult<std::shared_ptr<AudioHost>> open_audio_host(std::string_view spec);
// open_audio_host with the value of ZORVANE_AUDIO_HOST.
HostResult<std::shared_ptr<AudioHost>> open_audio_host_from_env();

// The process's one host: opened from ZORVANE_AUDIO_HOST on the first call and the same for every later
// call, failure included. The player, the device list, the recorder and the microphone all take it from
// here, so that they see the same virtual devices (clock, loopback, loss injection). Any thread.
HostResult<std::shared_ptr<AudioHost>> process_audio_host();

}  // namespace zv::audio::host
