// The exact-length pipe over one Rubber Band instance (see the header).
#include "zorvane-stretch/src/lib/stretch_pipe.h"

#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using RubberBand::RubberBandStretcher;

namespace zv::stretch {
namespace {

// Rubber Band reports through std::cerr by default; a stream processor must stay quiet.
struct SilentLogger : RubberBandStretcher::Logger {
  void log(const char*) override {}
  void log(const char*, double) override {}
  void log(const char*, double, double) override {}
};

// The R3 ("finer") engine with its short window: steady tones and chords stay in tune (R2 detunes them by
// tens of cents through its transient phase resets, or loses several dB of level without them). The fast
// pitch option keeps Rubber Band's own resampler out while the pitch scale stays 1.
constexpr RubberBandStretcher::Options kOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionPitchHighSpeed;

// Speed and pitch are used within [0.5, 2] each way (a speed of 0.5..2, +-12 semitones). Over that range
// Rubber Band's output lags the aligned stream by at most about 4 start pads (the pad it prefers at
// unity, half its analysis window) and its start delay never exceeds 2 pads. The resampler adds what it
// holds back: up to 850 frames behind Rubber Band, or 420 ahead of it, which Rubber Band then stretches
// (by up to 4 at speed 0.5 and +12 semitones). The FIFO's pre-fill must cover all of it; 5 pads and 2048
// frames leave a margin, so the FIFO never runs dry in steady flow.
constexpr std::size_t kResamplerHold = 2048;

}  // namespace

std::int32_t constant_latency(std::size_t unity_pad) {
  return static_cast<std::int32_t>(std::max<std::size_t>(5 * unity_pad, 1024) + kResamplerHold);
}

void SoxrDeleter::operator()(soxr* s) const {
  soxr_delete(s);
}

Pipe::Pipe(std::uint32_t n, const Tuning& t) : channels(n) {
  rb = std::make_unique<RubberBandStretcher>(
      static_cast<std::size_t>(t.rate), n, std::make_shared<SilentLogger>(),
      t.transposes_itself() ? static_cast<RubberBandStretcher::Options>(t.fixed_options) : kOptions);
  rb->setMaxProcessSize(static_cast<std::size_t>(t.block));
  const std::size_t out_chunk = 8192;
  planar_in.assign(n, std::vector<float>(static_cast<std::size_t>(t.interval)));
  planar_out.assign(n, std::vector<float>(out_chunk));
  // Room for a whole chunk at the lowest pitch scale (-12 semitones doubles the frames).
  planar_resampled.assign(n, std::vector<float>(2 * out_chunk + 256));
  for (std::uint32_t c = 0; c < n; ++c) {
    in_ptrs.push_back(planar_in[c].data());
    out_ptrs.push_back(planar_out[c].data());
    resampled_ptrs.push_back(planar_resampled[c].data());
  }
  resampler_in.resize(n);
}

Pipe::~Pipe() = default;

std::size_t Pipe::preferred_start_pad() const {
  return rb->getPreferredStartPad();
}

void Pipe::fifo_reserve(std::size_t frames) {
  if (frames <= fifo_frames) return;
  std::size_t cap = std::max<std::size_t>(fifo_frames, 4096);
  while (cap < frames) cap *= 2;
  std::vector<float> next(cap * channels);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t src = ((head + i) & (fifo_frames - 1)) * channels;
    std::memcpy(&next[i * channels], &fifo[src], channels * sizeof(float));
  }
  fifo.swap(next);
  fifo_frames = cap;
  head = 0;
}

void Pipe::fifo_push_silence(std::size_t frames) {
  fifo_reserve(count + frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t dst = ((head + count) & (fifo_frames - 1)) * channels;
    std::memset(&fifo[dst], 0, channels * sizeof(float));
    ++count;
  }
}

void Pipe::fifo_skip(std::size_t frames) {
  frames = std::min(frames, count);
  head = (head + frames) & (fifo_frames - 1);
  count -= frames;
}

void Pipe::push_planar(const std::vector<std::vector<float>>& planes, std::size_t n) {
  std::size_t from = 0;
  if (drop > 0) {
    from = static_cast<std::size_t>(std::min<std::uint64_t>(drop, n));
    drop -= from;
  }
  fifo_reserve(count + (n - from));
  for (std::size_t i = from; i < n; ++i) {
    float* dst = &fifo[((head + count) & (fifo_frames - 1)) * channels];
    for (std::uint32_t c = 0; c < channels; ++c) dst[c] = planes[c][i];
    ++count;
  }
}

void Pipe::drain() {
  for (;;) {
    const int avail = rb->available();
    if (avail <= 0) return;
    const std::size_t n = rb->retrieve(out_ptrs.data(), std::min<std::size_t>(avail, planar_out[0].size()));
    if (n == 0) return;
    if (!resampler || resample_first) {
      push_planar(planar_out, n);
      continue;
    }
    std::size_t taken = 0;
    while (taken < n) {
      for (std::uint32_t c = 0; c < channels; ++c) resampler_in[c] = planar_out[c].data() + taken;
      std::size_t idone = 0, odone = 0;
      if (soxr_process(resampler.get(), resampler_in.data(), n - taken, &idone, resampled_ptrs.data(),
                       planar_resampled[0].size(), &odone) != nullptr)
        return;
      push_planar(planar_resampled, odone);
      taken += idone;
      if (idone == 0 && odone == 0) return;
    }
  }
}

void Pipe::feed(const float* input, std::size_t frames, std::uint32_t stride, const Tuning& t, bool resampled,
                bool spread) {
  const bool first = resampled && resampler && resample_first;
  if (resampled) channel_frames += static_cast<std::int64_t>(frames * channels);
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min<std::size_t>(frames - done, static_cast<std::size_t>(t.interval));
    for (std::size_t i = 0; i < n; ++i) {
      const float* fr = input ? input + (done + i) * stride : nullptr;
      for (std::uint32_t c = 0; c < channels; ++c) planar_in[c][i] = fr ? fr[spread ? 0 : c] : 0.0f;
    }
    if (first) {
      std::size_t taken = 0;
      while (taken < n) {
        for (std::uint32_t c = 0; c < channels; ++c) resampler_in[c] = planar_in[c].data() + taken;
        std::size_t idone = 0, odone = 0;
        const std::size_t room =
            std::min<std::size_t>(planar_resampled[0].size(), static_cast<std::size_t>(t.block));
        if (soxr_process(resampler.get(), resampler_in.data(), n - taken, &idone, resampled_ptrs.data(), room,
                         &odone) != nullptr)
          return;
        if (odone > 0) rb->process(resampled_ptrs.data(), odone, false);
        drain();
        taken += idone;
        if (idone == 0 && odone == 0) break;
      }
    } else {
      rb->process(in_ptrs.data(), n, false);
      drain();
    }
    done += n;
  }
}

void Pipe::set_time_ratio(const Tuning& t) {
  rb->setTimeRatio(t.transposes_itself() ? t.time_ratio : t.time_ratio * t.pitch_scale);
}

void Pipe::configure(const Tuning& t, bool clear_history) {
  if (t.transposes_itself()) {
    rb->setTimeRatio(t.time_ratio);
    rb->setPitchScale(t.pitch_scale);
    return;
  }
  rb->setTimeRatio(t.time_ratio * t.pitch_scale);
  if (resampler && resampler_scale == t.pitch_scale) {
    if (clear_history) soxr_clear(resampler.get());
    return;
  }
  resampler.reset();
  if (t.pitch_scale == 1.0) return;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // the caller's thread only
  // Short transform blocks: the same filter, but half the output held back of the default long ones.
  runtime.log2_min_dft_size = 8;
  runtime.log2_large_dft_size = 10;
  soxr_error_t err = nullptr;
  soxr_t r = soxr_create(t.rate * t.pitch_scale, t.rate, channels, &err, &io, &quality, &runtime);
  if (err != nullptr || r == nullptr) {
    if (r != nullptr) soxr_delete(r);
    throw std::bad_alloc();
  }
  resampler.reset(r);
  resampler_scale = t.pitch_scale;
  resample_first = t.pitch_scale > 1.0;
}

void Pipe::restart(const Tuning& t) {
  // The ratio goes in before the reset: set after it, Rubber Band glides to it from the last one, and
  // a reader retuned for another speed would not play what a new one does.
  configure(t, true);
  rb->reset();
  head = 0;
  count = 0;
  drop = 0;
  const double rb_delay = static_cast<double>(rb->getStartDelay());
  const auto delay = static_cast<std::int64_t>(
      std::llround(resampler && !resample_first ? rb_delay / t.pitch_scale : rb_delay));
  if (delay <= t.latency) {
    fifo_push_silence(static_cast<std::size_t>(t.latency - delay));
  } else {
    drop = static_cast<std::uint64_t>(delay - t.latency);
  }
  feed(nullptr, rb->getPreferredStartPad(), channels, t, false);
}

void Pipe::drop_output(std::uint64_t frames) {
  drop += frames;
  const std::uint64_t from_fifo = std::min<std::uint64_t>(drop, count);
  fifo_skip(static_cast<std::size_t>(from_fifo));
  drop -= from_fifo;
}

void Pipe::restart_with_history(const float* input, std::size_t frames, std::uint32_t stride,
                                const Tuning& t) {
  restart(t);
  drop_output(static_cast<std::uint64_t>(std::llround(static_cast<double>(frames) * t.time_ratio)));
  feed(input, frames, stride, t);
}

}  // namespace zv::stretch
