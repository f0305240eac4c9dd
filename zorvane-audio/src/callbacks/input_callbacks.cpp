#include "zorvane-audio/src/callbacks/input_callbacks.h"

#include <algorithm>
#include <cassert>

#include "zorvane-audio/src/callbacks/format_traits.h"

namespace zv::audio {

using host::SampleFormat;

namespace {

template <SampleFormat F>
void recorder_serve(RecorderInputContext& ctx, const void* buffer, std::size_t n,
                    const host::StreamTiming& t) noexcept {
  using Tr = FormatTraits<F>;
  const auto* in = static_cast<const typename Tr::Sample*>(buffer);
  if (ctx.input_latency_micros)
    ctx.input_latency_micros->store(t.callback_ns > t.device_ns ? (t.callback_ns - t.device_ns) / 1000 : 0);
  (void)ctx.timestamps->push(CaptureStamp{ctx.frames_captured, t.device_ns});
  const uint64_t frames = n / std::max<uint32_t>(ctx.channels, 1);
  // The whole buffer or nothing: a partial one would shift every later frame against the timestamps. A
  // dropped buffer is recorded here, where it is known, so the recorder can put silence in its place: a
  // run of them as one gap, handed over just before the first buffer kept after it. Until the gap ring
  // takes it, later buffers are dropped too, so that every lost frame lies in some gap, in order.
  bool kept = false;
  if (ctx.run.frames == 0 || (ctx.samples->free_space() >= n && ctx.gaps->push(ctx.run))) {
    ctx.run = CaptureGap{};
    kept = ctx.samples->push_all_with(n, [in](std::size_t i) { return Tr::to_float(in[i]); });
  }
  if (!kept) {
    if (ctx.gaps) {
      if (ctx.run.frames == 0) ctx.run.frame = ctx.frames_captured;
      ctx.run.frames += frames;
    }
    if (ctx.overrun_frames) ctx.overrun_frames->fetch_add(frames, std::memory_order_relaxed);
  }
  // Advances for dropped buffers too, so the recorder can tell from the timestamps what is missing.
  ctx.frames_captured += frames;
}

template <SampleFormat F>
void mic_serve(MicInputContext& ctx, const void* buffer, std::size_t n) noexcept {
  using Tr = FormatTraits<F>;
  const auto* in = static_cast<const typename Tr::Sample*>(buffer);
  const std::size_t ch = ctx.channels;
  for (std::size_t pos = 0; pos < n; pos += ch) {
    const std::size_t g = std::min(ch, n - pos);  // the last group may be shorter
    float sum = 0.0f;
    for (std::size_t k = 0; k < g; ++k) sum += Tr::to_float(in[pos + k]);
    (void)ctx.ring->push(sum / static_cast<float>(g));
  }
}

}  // namespace

void recorder_input_run(RecorderInputContext& ctx, const void* buffer, std::size_t samples,
                        SampleFormat format, const host::StreamTiming& timing) noexcept {
  with_engine_format(format, [&]<SampleFormat F>() { recorder_serve<F>(ctx, buffer, samples, timing); });
}

void mic_input_run(MicInputContext& ctx, const void* buffer, std::size_t samples,
                   SampleFormat format) noexcept {
  with_engine_format(format, [&]<SampleFormat F>() { mic_serve<F>(ctx, buffer, samples); });
}

std::optional<host::InputCallback> make_recorder_input_callback(std::shared_ptr<RecorderInputContext> ctx,
                                                                SampleFormat format) {
  std::optional<host::InputCallback> cb;
  with_engine_format(format, [&]<SampleFormat F>() {
    cb = [ctx](const void* buf, std::size_t n, SampleFormat fmt, const host::StreamTiming& t) {
      assert(fmt == F && "input buffer in another format than the callback's");
      if (fmt == F) recorder_serve<F>(*ctx, buf, n, t);
    };
  });
  return cb;
}

std::optional<host::InputCallback> make_mic_input_callback(std::shared_ptr<MicInputContext> ctx,
                                                           SampleFormat format) {
  std::optional<host::InputCallback> cb;
  with_engine_format(format, [&]<SampleFormat F>() {
    cb = [ctx](const void* buf, std::size_t n, SampleFormat fmt, const host::StreamTiming&) {
      assert(fmt == F && "input buffer in another format than the callback's");
      if (fmt == F) mic_serve<F>(*ctx, buf, n);
    };
  });
  return cb;
}

}  // namespace zv::audio
