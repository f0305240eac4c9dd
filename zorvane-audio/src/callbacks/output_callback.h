// The output device callback: asks the mixer for stereo float audio, maps it onto the device's channels,
// converts it to the device's sample format and publishes the output clock and latency.
//
// Real-time contract (device thread): no lock, no allocation or free, no file, no logging, bounded loops.
// The context is built on the control thread and dropped with the stream, never on the device thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "zorvane-audio/src/callbacks/output_clock.h"
#include "zorvane-audio/src/host/audio_host.h"

namespace zv::audio {

// The mixer as the output callback sees it: fills out[0 .. samples) with interleaved stereo (samples is
// even, at most 8192). Device thread.
class OutputRenderer {
 public:
  virtual ~OutputRenderer() = default;
  virtual void render(float* out, std::size_t samples) noexcept = 0;
};

// The engine-shared fields the output callback reads and writes. They live in the engine's shared record;
// `owner` keeps that record alive as long as the stream (its last reference is dropped with the stream,
// on the control thread).
struct OutputShared {
  std::shared_ptr<void> owner;
  const std::atomic<uint64_t>* played_frames = nullptr;
  std::atomic<uint64_t>* output_latency_micros = nullptr;
  OutputClock* clock = nullptr;
  // The mixer's, written on this same device thread with `played_frames`.
  const std::atomic<uint64_t>* transport_generation = nullptr;
};

inline constexpr std::size_t kOutputChunkFrames = 4096;
inline constexpr std::size_t kOutputScratchSamples = 2 * kOutputChunkFrames;

struct OutputCallbackContext {
  // Control thread: the clock offset is L x 1e9 / max(rate, 1) ns, L the master chain's latency in frames.
  OutputCallbackContext(std::unique_ptr<OutputRenderer> mixer, OutputShared shared,
                        uint32_t chain_latency_frames, uint32_t rate, uint32_t device_channels);

  std::unique_ptr<OutputRenderer> mixer;
  OutputShared shared;
  uint64_t clock_offset_ns;
  uint32_t channels;  // at least 1
  uint64_t last_playback_ns = 0;
  uint64_t device_frames = 0;  // frames served to the device so far
  std::array<float, kOutputScratchSamples> scratch{};
};

// Device thread: serves one device buffer of `samples` device samples in `format` (which must be the
// format the callback was made for).
void output_callback_run(OutputCallbackContext& ctx, void* buffer, std::size_t samples,
                         host::SampleFormat format, const host::StreamTiming& timing) noexcept;

// Control thread: the device callback for one of the five engine formats; nothing for any other format
// (the caller refuses the device with the format's short name).
std::optional<host::OutputCallback> make_output_callback(std::shared_ptr<OutputCallbackContext> ctx,
                                                         host::SampleFormat format);

}  // namespace zv::audio
