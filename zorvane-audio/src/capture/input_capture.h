// Opening the recorder's input stream: the device, its rate and channel count, the two-second sample ring
// and the timestamp and gap rings that the capture callback (callbacks/input_callbacks.h) fills. Control
// (recorder) thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zorvane-audio/src/callbacks/input_callbacks.h"
#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/ring/spsc_ring.h"

namespace zv::audio {

inline constexpr std::size_t kTimestampRingEntries = 1024;
inline constexpr uint16_t kMaxInputChannels = 32;

struct InputCapture {
  std::string device_name;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;                               // 1 to 32
  std::shared_ptr<SpscRing<float>> samples;            // consumer end, interleaved
  std::shared_ptr<SpscRing<CaptureStamp>> timestamps;  // consumer end
  // Consumer end: every dropped buffer, pushed before any later buffer's samples. When this ring is
  // itself full, `overrun_frames` still counts the loss.
  std::shared_ptr<SpscRing<CaptureGap>> gaps;
  std::shared_ptr<std::atomic<uint64_t>> overrun_frames;
  // Declared last so it is dropped first: capture stops before the rings go.
  std::unique_ptr<host::Stream> stream;
};

// `device_id` "<host>:<endpoint>": split at the first colon; an absent, colon-less, unknown-host or
// unknown-endpoint id opens the default input. `preferred_rate` is used only when a supported range with
// the default channel count and format contains it. `lost` is set when the device goes or the stream
// becomes invalid; `latency_micros` receives each buffer's input latency.
// Errors: "audio.noInput" (empty detail); "audio.inputFailed" (device layer text or format short name).
AudioResult<InputCapture> recorder_open_input(host::AudioHost& host,
                                              const std::optional<std::string>& device_id,
                                              std::optional<uint32_t> preferred_rate,
                                              std::shared_ptr<std::atomic<bool>> lost,
                                              std::shared_ptr<std::atomic<uint64_t>> latency_micros);

}  // namespace zv::audio
