// The input device callbacks: the recorder's (converted samples and capture timestamps queued for the
// recorder thread) and the microphone analysis's (each frame mixed down to one float for the tuner).
//
// Real-time contract (device thread): no lock, no allocation or free, no file, no logging, bounded loops.
// Full rings drop data: a whole recorder buffer (recorded in a gap when the context has a gap ring), a
// single timestamp, single microphone values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/ring/spsc_ring.h"

namespace zv::audio {

// Frame index (counting dropped buffers) and capture instant (monotonic ns) of one device buffer.
struct CaptureStamp {
  uint64_t frame = 0;
  uint64_t instant_ns = 0;
};

// A capture buffer the sample ring could not hold: its first frame index and its length in frames.
struct CaptureGap {
  uint64_t frame = 0;
  uint64_t frames = 0;
};

struct RecorderInputContext {
  // Control thread. `input_latency_micros` is the recorder's shared field; `owner` keeps its record alive.
  // Without `gaps` a dropped buffer leaves only its timestamp behind.
  RecorderInputContext(std::shared_ptr<void> owner, std::atomic<uint64_t>* input_latency_micros,
                       std::shared_ptr<SpscRing<CaptureStamp>> timestamps,
                       std::shared_ptr<SpscRing<float>> samples, uint32_t device_channels,
                       std::shared_ptr<SpscRing<CaptureGap>> gaps = nullptr,
                       std::shared_ptr<std::atomic<uint64_t>> overrun_frames = nullptr)
      : owner(std::move(owner)),
        input_latency_micros(input_latency_micros),
        timestamps(std::move(timestamps)),
        samples(std::move(samples)),
        gaps(std::move(gaps)),
        overrun_frames(std::move(overrun_frames)),
        channels(device_channels) {}

  std::shared_ptr<void> owner;
  std::atomic<uint64_t>* input_latency_micros;
  std::shared_ptr<SpscRing<CaptureStamp>> timestamps;  // producer end
  std::shared_ptr<SpscRing<float>> samples;            // producer end, device channel order
  // Producer end: every run of dropped buffers as one gap, pushed before the next kept buffer's samples.
  std::shared_ptr<SpscRing<CaptureGap>> gaps;
  std::shared_ptr<std::atomic<uint64_t>> overrun_frames;  // every dropped frame, whether or not in a gap yet
  uint64_t frames_captured = 0;                           // device thread only
  CaptureGap run;     // device thread only: the dropped buffers not yet handed over (none: 0 frames)
  uint32_t channels;  // as the device reports it; 0 counts as 1
};

struct MicInputContext {
  MicInputContext(std::shared_ptr<SpscRing<float>> ring, uint32_t device_channels)
      : ring(std::move(ring)), channels(device_channels > 0 ? device_channels : 1) {}
  std::shared_ptr<SpscRing<float>> ring;  // producer end, mono
  uint32_t channels;                      // at least 1
};

// Device thread: one buffer of `samples` device samples.
void recorder_input_run(RecorderInputContext& ctx, const void* buffer, std::size_t samples,
                        host::SampleFormat format, const host::StreamTiming& timing) noexcept;
void mic_input_run(MicInputContext& ctx, const void* buffer, std::size_t samples,
                   host::SampleFormat format) noexcept;

// Control thread: the device callback for one of the five engine formats; nothing for any other format.
std::optional<host::InputCallback> make_recorder_input_callback(std::shared_ptr<RecorderInputContext> ctx,
                                                                host::SampleFormat format);
std::optional<host::InputCallback> make_mic_input_callback(std::shared_ptr<MicInputContext> ctx,
                                                           host::SampleFormat format);

}  // namespace zv::audio
