/*
 * Fills device buffers from the mixer. For each buffer it first publishes the clock and latency,
 * then renders stereo floats into the context's scratch in chunks and converts them to the
 * device's channels and sample format. The format is resolved once when the callback is made, or
 * per buffer in output_callback_run. The context carries the frame count and last playback instant
 * from one buffer to the next, so buffers must be served one at a time.
 */
#include "zorvane-audio/src/callbacks/output_callback.h"

#include <algorithm>
#include <cassert>

#include "zorvane-audio/src/callbacks/format_traits.h"

namespace zv::audio {

using host::SampleFormat;

// For example, 480 frames of latency at 48000 Hz give an offset of 10,000,000 ns. The product is
// taken in 64 bits, where even the largest 32-bit frame count fits.
OutputCallbackContext::OutputCallbackContext(std::unique_ptr<OutputRenderer> m, OutputShared s,
                                             uint32_t chain_latency_frames, uint32_t rate,
                                             uint32_t device_channels)
    : mixer(std::move(m)),
      shared(std::move(s)),
      clock_offset_ns(uint64_t{chain_latency_frames} * 1'000'000'000ull / std::max<uint32_t>(rate, 1)),
      channels(std::max<uint32_t>(device_channels, 1)) {}

namespace {

void publish_timing(OutputCallbackContext& ctx, const host::StreamTiming& t) noexcept {
  // Devices may report a playback instant that goes back a little; the clock never does.
  const uint64_t p = std::max(t.device_ns, ctx.last_playback_ns);
  ctx.last_playback_ns = p;
  // The comparison keeps the unsigned subtraction from wrapping: an instant 5,000,000 ns after the
  // callback stores 5000, one at or before it stores 0.
  if (ctx.shared.output_latency_micros)
    ctx.shared.output_latency_micros->store(p > t.callback_ns ? (p - t.callback_ns) / 1000 : 0);
  if (ctx.shared.clock) {
    // Both as the mixer left them after the last buffer, before this one takes its orders.
    const uint64_t frames = ctx.shared.played_frames ? ctx.shared.played_frames->load() : 0;
    const uint64_t generation = ctx.shared.transport_generation
                                    ? ctx.shared.transport_generation->load(std::memory_order_relaxed)
                                    : 0;
    ctx.shared.clock->publish(p + ctx.clock_offset_ns, frames, ctx.device_frames, generation);
  }
}

template <SampleFormat F>
void serve(OutputCallbackContext& ctx, void* buffer, std::size_t n, const host::StreamTiming& t) noexcept {
  using Tr = FormatTraits<F>;
  using T = typename Tr::Sample;
  T* out = static_cast<T*>(buffer);
  // Comes before the count below and before rendering, because the clock reports the frames given
  // ahead of this buffer.
  publish_timing(ctx, t);
  const std::size_t ch = ctx.channels;
  ctx.device_frames += n / ch;
  // Bounds a chunk to what scratch holds as stereo, whatever the channel count. A stereo buffer of
  // 20000 samples is served as 8192, 8192 and 3616.
  const std::size_t chunk_max = ch * kOutputChunkFrames;
  float* s = ctx.scratch.data();
  for (std::size_t pos = 0; pos < n;) {
    const std::size_t c = std::min(chunk_max, n - pos);
    const std::size_t f = c / ch;
    // f is 0 when less than one frame remains; the mixer is then not asked.
    if (f > 0) ctx.mixer->render(s, 2 * f);
    T* o = out + pos;
    if (ch == 1) {
      // Mono gets the average of both sides: 0.5 and 0.25 become 0.375.
      for (std::size_t i = 0; i < f; ++i) o[i] = Tr::from_float((s[2 * i] + s[2 * i + 1]) * 0.5f);
    } else {
      for (std::size_t i = 0; i < f; ++i) {
        T* frame = o + i * ch;
        frame[0] = Tr::from_float(s[2 * i]);
        frame[1] = Tr::from_float(s[2 * i + 1]);
        // Channels past the first two stay silent. Silence goes through the conversion because in
        // an unsigned format it is not the value zero.
        for (std::size_t k = 2; k < ch; ++k) frame[k] = Tr::from_float(0.0f);
      }
    }
    // A buffer that ends inside a frame gets silence there rather than stale bytes.
    for (std::size_t i = f * ch; i < c; ++i) o[i] = Tr::from_float(0.0f);
    pos += c;
  }
}

template <SampleFormat F>
host::OutputCallback callback_for(std::shared_ptr<OutputCallbackContext> ctx) {
  // The callback shares ownership of the context, which therefore lives at least as long as the
  // callback.
  return [ctx = std::move(ctx)](void* buf, std::size_t n, SampleFormat fmt, const host::StreamTiming& t) {
    if (fmt != F) {  // a device layer fault: play silence rather than misread the buffer
      assert(false && "output buffer in another format than the callback's");
      for (std::size_t i = 0; i < n; ++i) host::write_sample(buf, i, fmt, 0.0f);
      return;
    }
    serve<F>(*ctx, buf, n, t);
  };
}

}  // namespace

void output_callback_run(OutputCallbackContext& ctx, void* buffer, std::size_t samples, SampleFormat format,
                         const host::StreamTiming& timing) noexcept {
  const bool served =
      with_engine_format(format, [&]<SampleFormat F>() { serve<F>(ctx, buffer, samples, timing); });
  // For a format outside the five the mixer does not advance and no clock is published.
  if (!served)
    for (std::size_t i = 0; i < samples; ++i) host::write_sample(buffer, i, format, 0.0f);
}

std::optional<host::OutputCallback> make_output_callback(std::shared_ptr<OutputCallbackContext> ctx,
                                                         SampleFormat format) {
  std::optional<host::OutputCallback> cb;
  // The lambda runs before with_engine_format returns, or not at all for another format, which
  // leaves cb empty.
  with_engine_format(format, [&]<SampleFormat F>() { cb = callback_for<F>(ctx); });
  return cb;
}

}  // namespace zv::audio
