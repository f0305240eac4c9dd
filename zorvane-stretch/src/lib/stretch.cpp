// The C interface over Rubber Band's real-time engine. Rubber Band hands out output when it has it; the
// callers need exactly the frames they ask for, aligned with the input. An output FIFO sits between the
// two: at every reset it is pre-filled with silence so that it never runs dry in steady flow, and the
// pre-fill plus the start delay is the constant output latency reported.
//
// A transposition by p is a stretch by p and a resampling by 1/p. Rubber Band does both when asked for
// a pitch scale, but its resampler costs more than its stretch; libsoxr does the same resampling for a
// few percent of that, so Rubber Band only ever stretches. Rubber Band's cost grows with the frames it
// takes in and the frames it gives out: upwards the resampling comes first (it is handed fewer frames),
// downwards last (it gives out fewer).
#include "zorvane-stretch/src/lib/stretch.h"

#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "zorvane-stretch/src/lib/stretch_detail.h"
#include "zorvane/test_hooks.h"

using RubberBand::RubberBandStretcher;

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

struct SoxrDeleter {
  void operator()(soxr* s) const { soxr_delete(s); }
};

// Speed and pitch are used within [0.5, 2] each way (a speed of 0.5..2, +-12 semitones). Over that range
// Rubber Band's output lags the aligned stream by at most about 4 start pads (the pad it prefers at
// unity, half its analysis window) and its start delay never exceeds 2 pads. The resampler adds what it
// holds back: up to 850 frames behind Rubber Band, or 420 ahead of it, which Rubber Band then stretches
// (by up to 4 at speed 0.5 and +12 semitones). The FIFO's pre-fill must cover all of it; 5 pads and 2048
// frames leave a margin, so the FIFO never runs dry in steady flow.
constexpr std::size_t kResamplerHold = 2048;
std::int32_t constant_latency(std::size_t unity_pad) {
  return static_cast<std::int32_t>(std::max<std::size_t>(5 * unity_pad, 1024) + kResamplerHold);
}

}  // namespace

struct ZvStretch {
  std::unique_ptr<RubberBandStretcher> rb;
  std::unique_ptr<soxr, SoxrDeleter> resampler;  // null while the pitch scale is 1
  double resampler_scale = 1.0;                  // the pitch scale the resampler was made for
  bool resample_first = false;                   // resampler ahead of Rubber Band (transposing up)
  bool fresh = true;                             // nothing fed since the last restart but the start padding
  int fixed_options = -1;  // Rubber Band options given by a benchmark (Rubber Band then transposes), or -1
  double rate = 0;
  std::uint32_t channels = 0;
  std::int32_t block = 0;     // largest piece handed to Rubber Band in one call
  std::int32_t interval = 0;  // the piece size input is fed in
  std::int32_t latency = 0;   // constant output latency in frames
  double time_ratio = 1.0;    // output frames per input frame
  double pitch_scale = 1.0;

  std::vector<std::vector<float>> planar_in, planar_out, planar_resampled;
  std::vector<float*> in_ptrs, out_ptrs, resampled_ptrs;
  std::vector<const float*> resampler_in;

  // Interleaved output FIFO: a ring of `channels` x capacity samples.
  std::vector<float> fifo;
  std::size_t fifo_frames = 0;  // capacity in frames (a power of two)
  std::size_t head = 0, count = 0;
  std::uint64_t drop = 0;  // output frames still to discard (the output of a seek's history)
  std::int64_t underrun_frames = 0;

  void fifo_reserve(std::size_t frames) {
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

  void fifo_push_silence(std::size_t frames) {
    fifo_reserve(count + frames);
    for (std::size_t i = 0; i < frames; ++i) {
      const std::size_t dst = ((head + count) & (fifo_frames - 1)) * channels;
      std::memset(&fifo[dst], 0, channels * sizeof(float));
      ++count;
    }
  }

  // Appends frames of `planes` to the FIFO, minus the frames still to drop.
  void push_planar(const std::vector<std::vector<float>>& planes, std::size_t n) {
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

  // Moves everything Rubber Band has ready into the FIFO, through the resampler when transposing down.
  void drain() {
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

  // Hands interleaved input (null: silence) to Rubber Band in interval-sized pieces, through the
  // resampler when transposing up and `resampled` holds.
  void feed(const float* input, std::size_t frames, bool resampled = true) {
    const bool first = resampled && resampler && resample_first;
    std::size_t done = 0;
    while (done < frames) {
      const std::size_t n = std::min<std::size_t>(frames - done, static_cast<std::size_t>(interval));
      for (std::size_t i = 0; i < n; ++i) {
        const float* fr = input ? input + (done + i) * channels : nullptr;
        for (std::uint32_t c = 0; c < channels; ++c) planar_in[c][i] = fr ? fr[c] : 0.0f;
      }
      if (first) {
        std::size_t taken = 0;
        while (taken < n) {
          for (std::uint32_t c = 0; c < channels; ++c) resampler_in[c] = planar_in[c].data() + taken;
          std::size_t idone = 0, odone = 0;
          const std::size_t room =
              std::min<std::size_t>(planar_resampled[0].size(), static_cast<std::size_t>(block));
          if (soxr_process(resampler.get(), resampler_in.data(), n - taken, &idone, resampled_ptrs.data(),
                           room, &odone) != nullptr)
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

  void pop(float* output, std::size_t frames) {
    const std::size_t have = std::min(frames, count);
    for (std::size_t i = 0; i < have; ++i) {
      std::memcpy(output + i * channels, &fifo[((head + i) & (fifo_frames - 1)) * channels],
                  channels * sizeof(float));
    }
    head = (head + have) & (fifo_frames - 1);
    count -= have;
    if (have < frames) {
      std::memset(output + have * channels, 0, (frames - have) * channels * sizeof(float));
      underrun_frames += static_cast<std::int64_t>(frames - have);
    }
  }

  bool transposes_itself() const { return fixed_options >= 0; }

  // Rubber Band stretches by the time ratio times the pitch scale; the resampler takes the pitch scale
  // back out of the length. One made for the same scale is kept (and cleared when the history is).
  void configure(bool clear_history) {
    if (transposes_itself()) {
      rb->setTimeRatio(time_ratio);
      rb->setPitchScale(pitch_scale);
      return;
    }
    rb->setTimeRatio(time_ratio * pitch_scale);
    if (resampler && resampler_scale == pitch_scale) {
      if (clear_history) soxr_clear(resampler.get());
      return;
    }
    resampler.reset();
    if (pitch_scale == 1.0) return;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // the caller's thread only
    // Short transform blocks: the same filter, but half the output held back of the default long ones.
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 10;
    soxr_error_t err = nullptr;
    soxr_t r = soxr_create(rate * pitch_scale, rate, channels, &err, &io, &quality, &runtime);
    if (err != nullptr || r == nullptr) {
      if (r != nullptr) soxr_delete(r);
      throw std::bad_alloc();
    }
    resampler.reset(r);
    resampler_scale = pitch_scale;
    resample_first = pitch_scale > 1.0;
  }

  // Clears history, then primes: silence in the FIFO, then Rubber Band's preferred start padding (given
  // to Rubber Band itself). libsoxr aligns its output with its input by itself, so the start delay is
  // Rubber Band's, resampled when the resampler follows it.
  void restart() {
    // The ratio goes in before the reset: set after it, Rubber Band glides to it from the last one, and
    // a reader retuned for another speed would not play what a new one does.
    configure(true);
    rb->reset();
    head = 0;
    count = 0;
    drop = 0;
    const double rb_delay = static_cast<double>(rb->getStartDelay());
    const auto delay = static_cast<std::int64_t>(
        std::llround(resampler && !resample_first ? rb_delay / pitch_scale : rb_delay));
    if (delay <= latency) {
      fifo_push_silence(static_cast<std::size_t>(latency - delay));
    } else {
      drop = static_cast<std::uint64_t>(delay - latency);
    }
    feed(nullptr, rb->getPreferredStartPad(), false);
    fresh = true;
  }
};

namespace {

constexpr int kRefuseNew = 1, kFailCalls = 2;
#ifdef ZORVANE_TEST_HOOKS
std::atomic<int> g_test_failure{0};
bool refused(int what) {
  return g_test_failure.load(std::memory_order_relaxed) == what;
}
#else
constexpr bool refused(int) {
  return false;
}
#endif

ZvStretch* make_stretch(std::uint32_t channels, float sample_rate, int fixed_options) {
  if (channels == 0 || !std::isfinite(sample_rate) || sample_rate < 1.0f) return nullptr;
  if (refused(kRefuseNew)) return nullptr;
  try {
    auto s = std::make_unique<ZvStretch>();
    s->channels = channels;
    s->fixed_options = fixed_options;
    const double rate = static_cast<double>(sample_rate);
    s->block = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(rate * 0.12, 1e9)));
    s->interval = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(rate * 0.03, 1e9)));
    // Rubber Band sizes its windows for 8 kHz..192 kHz; outside that it is told the nearest edge.
    s->rate = std::clamp(rate, 8000.0, 192000.0);
    s->rb = std::make_unique<RubberBandStretcher>(
        static_cast<std::size_t>(s->rate), channels, std::make_shared<SilentLogger>(),
        fixed_options >= 0 ? static_cast<RubberBandStretcher::Options>(fixed_options) : kOptions);
    s->rb->setMaxProcessSize(static_cast<std::size_t>(s->block));
    s->latency = constant_latency(s->rb->getPreferredStartPad());
    const std::size_t out_chunk = 8192;
    s->planar_in.assign(channels, std::vector<float>(static_cast<std::size_t>(s->interval)));
    s->planar_out.assign(channels, std::vector<float>(out_chunk));
    // Room for a whole chunk at the lowest pitch scale (-12 semitones doubles the frames).
    s->planar_resampled.assign(channels, std::vector<float>(2 * out_chunk + 256));
    for (std::uint32_t c = 0; c < channels; ++c) {
      s->in_ptrs.push_back(s->planar_in[c].data());
      s->out_ptrs.push_back(s->planar_out[c].data());
      s->resampled_ptrs.push_back(s->planar_resampled[c].data());
    }
    s->resampler_in.resize(channels);
    s->fifo_reserve(static_cast<std::size_t>(s->latency) * 2 + 8192);
    s->restart();
    return s.release();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

ZvStretch* stretch_new(std::uint32_t channels, float sample_rate) {
  return make_stretch(channels, sample_rate, -1);
}

void stretch_free(ZvStretch* s) {
  delete s;
}

std::int32_t stretch_input_latency(const ZvStretch*) {
  return 0;
}

std::int32_t stretch_output_latency(const ZvStretch* s) {
  return s->latency;
}

std::int32_t stretch_process(ZvStretch* s, const float* input, std::int32_t input_frames, float* output,
                             std::int32_t output_frames) {
  const std::size_t nin = input_frames > 0 ? static_cast<std::size_t>(input_frames) : 0;
  const std::size_t nout = output_frames > 0 ? static_cast<std::size_t>(output_frames) : 0;
  try {
    // A caller that never seeks still gets its ratio: follow it when it departs clearly from the
    // current one (small blocks jitter by a frame, which the FIFO absorbs).
    if (nin >= 256 && nout > 0) {
      const double asked = static_cast<double>(nout) / static_cast<double>(nin);
      if (std::fabs(asked - s->time_ratio) > 0.05 * s->time_ratio) {
        s->time_ratio = std::clamp(asked, 1.0 / 64, 64.0);
        s->rb->setTimeRatio(s->transposes_itself() ? s->time_ratio : s->time_ratio * s->pitch_scale);
      }
    }
    s->fresh = false;
    if (refused(kFailCalls)) throw std::bad_alloc();
    s->feed(input, nin);
    s->pop(output, nout);
    return 0;
  } catch (...) {
    if (nout > 0 && output != nullptr) std::memset(output, 0, nout * s->channels * sizeof(float));
    return -1;
  }
}

std::int32_t stretch_reset(ZvStretch* s) {
  try {
    if (refused(kFailCalls)) throw std::bad_alloc();
    s->restart();
    return 0;
  } catch (...) {
    return -1;
  }
}

std::int32_t stretch_seek(ZvStretch* s, const float* input, std::int32_t input_frames, double playback_rate) {
  try {
    const double rate = std::isfinite(playback_rate) && playback_rate > 0 ? playback_rate : 1.0;
    s->time_ratio = std::clamp(1.0 / rate, 1.0 / 64, 64.0);
    s->restart();
    const std::size_t n = input_frames > 0 ? static_cast<std::size_t>(input_frames) : 0;
    // The history's own output is never heard: drop as many frames as it yields.
    s->drop += static_cast<std::uint64_t>(std::llround(static_cast<double>(n) * s->time_ratio));
    const std::uint64_t from_fifo = std::min<std::uint64_t>(s->drop, s->count);
    s->head = (s->head + from_fifo) & (s->fifo_frames - 1);
    s->count -= from_fifo;
    s->drop -= from_fifo;
    if (n > 0) s->fresh = false;
    if (refused(kFailCalls)) throw std::bad_alloc();
    s->feed(input, n);
    return 0;
  } catch (...) {
    return -1;
  }
}

std::int32_t stretch_set_transpose_semitones(ZvStretch* s, float semitones) {
  const double st = std::isfinite(semitones) ? static_cast<double>(semitones) : 0.0;
  s->pitch_scale = std::clamp(std::pow(2.0, st / 12.0), 1.0 / 64, 64.0);
  try {
    // Before any audio the instance primes itself again for the new start delay. Later, the next process
    // call plays at the new pitch and the alignment holds again from the next reset or seek.
    if (refused(kFailCalls)) throw std::bad_alloc();
    if (s->fresh) {
      s->restart();
    } else {
      s->configure(false);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"

std::int64_t zv_stretch_underrun_frames(const ZvStretch* s) {
  return s->underrun_frames;
}

ZvStretch* zv_stretch_new_with_options(std::uint32_t channels, float sample_rate, int rubberband_options) {
  return make_stretch(channels, sample_rate, rubberband_options < 0 ? -1 : rubberband_options);
}

#ifdef ZORVANE_TEST_HOOKS
void zv_stretch_fail_for_tests(ZvStretchTestFailure what) {
  g_test_failure.store(what == ZvStretchTestFailure::RefuseNew   ? kRefuseNew
                       : what == ZvStretchTestFailure::FailCalls ? kFailCalls
                                                                 : 0,
                       std::memory_order_relaxed);
}
#endif
