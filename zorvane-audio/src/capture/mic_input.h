// Opening the microphone-analysis input: the device by id (else the default input), its own default
// configuration unchanged, and a half-second mono ring that the callback fills. Control thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/ring/spsc_ring.h"

namespace zv::audio {

struct MicInput {
  std::shared_ptr<SpscRing<float>> ring;  // consumer end: mono samples at `rate`
  std::string device_name;                // as the device lists give it
  uint32_t rate = 0;
  // Declared last so it is dropped first: capture stops before the ring goes.
  std::unique_ptr<host::Stream> stream;
};

// `device_id`: a configured id, possibly absent or no longer present (then the default input is used).
// `lost` is set when the stream reports that the device is gone or its configuration no longer holds.
// Errors: "audio.noInput" (empty detail), "audio.inputFailed" (the device layer's text, or the sample
// format's short name).
AudioResult<MicInput> mic_open_input(host::AudioHost& host, const std::optional<std::string>& device_id,
                                     std::shared_ptr<std::atomic<bool>> lost);

}  // namespace zv::audio
