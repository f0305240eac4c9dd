// The C interface over Rubber Band's real-time engine. Rubber Band hands out output when it has it; the
// callers need exactly the frames they ask for, aligned with the input. An output FIFO sits between the
// two: at every reset it is pre-filled with silence so that it never runs dry in steady flow, and the
// pre-fill plus Rubber Band's own start delay is the constant output latency reported.
#include "zorvane-stretch/src/lib/stretch.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "zorvane-stretch/src/lib/stretch_detail.h"

using RubberBand::RubberBandStretcher;

namespace {

// Rubber Band reports through std::cerr by default; a stream processor must stay quiet.
struct SilentLogger : RubberBandStretcher::Logger {
  void log(const char*) override {}
  void log(const char*, double) override {}
  void log(const char*, double, double) override {}
};

// The R3 ("finer") engine with its short window: steady tones and chords stay in tune (R2 detunes them by
// tens of cents through its transient phase resets, or loses several dB of level without them).
constexpr RubberBandStretcher::Options kOptions = RubberBandStretcher::OptionProcessRealTime |
                                                  RubberBandStretcher::OptionEngineFiner |
                                                  RubberBandStretcher::OptionWindowShort;

// Untransposed, the fast pitch option leaves Rubber Band's resampler out: a third of the cost. Transposed,
// it resamples ahead of the stretch, which moves the output against the reported start delay by up to
// 30 ms and lags it by more than the FIFO covers; the high-consistency option keeps both true.
RubberBandStretcher::Options options_for(bool transposed) {
  return kOptions | (transposed ? RubberBandStretcher::OptionPitchHighConsistency
                                : RubberBandStretcher::OptionPitchHighSpeed);
}

// Speed and pitch are used within [0.5, 2] each way (a speed of 0.5..2, +-12 semitones). Over that range
// Rubber Band's output lags the aligned stream by just over 4 start pads (the pad it prefers at unity,
// half its analysis window) and its start delay never exceeds 2 pads. The FIFO's pre-fill must cover the
// lag; 5 pads leave a quarter in hand, so the FIFO never runs dry in steady flow.
std::int32_t constant_latency(std::size_t unity_pad) {
  return static_cast<std::int32_t>(std::max<std::size_t>(5 * unity_pad, 1024));
}

}  // namespace

struct ZvStretch {
  std::unique_ptr<RubberBandStretcher> rb;
  bool rb_transposed = false;  // the pitch option rb was made with
  bool fresh = true;           // nothing fed since the last restart but the start padding
  std::size_t rb_rate = 0;
  std::uint32_t channels = 0;
  std::int32_t block = 0;     // largest piece handed to Rubber Band in one call
  std::int32_t interval = 0;  // the piece size input is fed in
  std::int32_t latency = 0;   // constant output latency in frames
  double time_ratio = 1.0;    // output frames per input frame
  double pitch_scale = 1.0;

  std::vector<std::vector<float>> planar_in, planar_out;
  std::vector<float*> in_ptrs, out_ptrs;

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

  // Moves everything Rubber Band has ready into the FIFO, minus the frames still to drop.
  void drain() {
    for (;;) {
      const int avail = rb->available();
      if (avail <= 0) return;
      const std::size_t n = rb->retrieve(out_ptrs.data(), std::min<std::size_t>(avail, planar_out[0].size()));
      if (n == 0) return;
      std::size_t from = 0;
      if (drop > 0) {
        from = static_cast<std::size_t>(std::min<std::uint64_t>(drop, n));
        drop -= from;
      }
      fifo_reserve(count + (n - from));
      for (std::size_t i = from; i < n; ++i) {
        float* dst = &fifo[((head + count) & (fifo_frames - 1)) * channels];
        for (std::uint32_t c = 0; c < channels; ++c) dst[c] = planar_out[c][i];
        ++count;
      }
    }
  }

  void feed(const float* input, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
      const std::size_t n = std::min<std::size_t>(frames - done, static_cast<std::size_t>(interval));
      for (std::size_t i = 0; i < n; ++i) {
        const float* fr = input ? input + (done + i) * channels : nullptr;
        for (std::uint32_t c = 0; c < channels; ++c) planar_in[c][i] = fr ? fr[c] : 0.0f;
      }
      rb->process(in_ptrs.data(), n, false);
      drain();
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

  void make_engine() {
    rb_transposed = pitch_scale != 1.0;
    rb = std::make_unique<RubberBandStretcher>(rb_rate, channels, std::make_shared<SilentLogger>(),
                                               options_for(rb_transposed));
    rb->setMaxProcessSize(static_cast<std::size_t>(block));
  }

  // Clears history, then primes: silence in the FIFO, then Rubber Band's preferred start padding. An
  // engine made for the other side of "transposed" is replaced here, where no history is lost.
  void restart() {
    if (rb_transposed != (pitch_scale != 1.0)) {
      make_engine();
    } else {
      rb->reset();
    }
    rb->setTimeRatio(time_ratio);
    rb->setPitchScale(pitch_scale);
    head = 0;
    count = 0;
    drop = 0;
    const auto delay = static_cast<std::int64_t>(rb->getStartDelay());
    if (delay <= latency) {
      fifo_push_silence(static_cast<std::size_t>(latency - delay));
    } else {
      drop = static_cast<std::uint64_t>(delay - latency);
    }
    feed(nullptr, rb->getPreferredStartPad());
    fresh = true;
  }
};

extern "C" {

ZvStretch* stretch_new(std::uint32_t channels, float sample_rate) {
  if (channels == 0 || !std::isfinite(sample_rate) || sample_rate < 1.0f) return nullptr;
  try {
    auto s = std::make_unique<ZvStretch>();
    s->channels = channels;
    const double rate = static_cast<double>(sample_rate);
    s->block = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(rate * 0.12, 1e9)));
    s->interval = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(rate * 0.03, 1e9)));
    // Rubber Band sizes its windows for 8 kHz..192 kHz; outside that it is told the nearest edge.
    s->rb_rate = static_cast<std::size_t>(std::clamp(rate, 8000.0, 192000.0));
    s->make_engine();
    // Both pitch options share the window, hence the pad and the latency.
    s->latency = constant_latency(s->rb->getPreferredStartPad());
    const std::size_t out_chunk = 8192;
    s->planar_in.assign(channels, std::vector<float>(static_cast<std::size_t>(s->interval)));
    s->planar_out.assign(channels, std::vector<float>(out_chunk));
    for (std::uint32_t c = 0; c < channels; ++c) {
      s->in_ptrs.push_back(s->planar_in[c].data());
      s->out_ptrs.push_back(s->planar_out[c].data());
    }
    s->fifo_reserve(static_cast<std::size_t>(s->latency) * 2 + 8192);
    s->restart();
    return s.release();
  } catch (...) {
    return nullptr;
  }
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

void stretch_process(ZvStretch* s, const float* input, std::int32_t input_frames, float* output,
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
        s->rb->setTimeRatio(s->time_ratio);
      }
    }
    s->fresh = false;
    s->feed(input, nin);
    s->pop(output, nout);
  } catch (...) {
    if (nout > 0 && output != nullptr) std::memset(output, 0, nout * s->channels * sizeof(float));
  }
}

void stretch_reset(ZvStretch* s) {
  try {
    s->restart();
  } catch (...) {
  }
}

void stretch_seek(ZvStretch* s, const float* input, std::int32_t input_frames, double playback_rate) {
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
    s->feed(input, n);
  } catch (...) {
  }
}

void stretch_set_transpose_semitones(ZvStretch* s, float semitones) {
  const double st = std::isfinite(semitones) ? static_cast<double>(semitones) : 0.0;
  s->pitch_scale = std::pow(2.0, st / 12.0);
  try {
    // Before any audio the engine can still be swapped for the one suited to the new pitch; later the
    // current one follows the change and the swap waits for the next reset or seek.
    if (s->fresh && s->rb_transposed != (s->pitch_scale != 1.0)) {
      s->restart();
    } else {
      s->rb->setPitchScale(s->pitch_scale);
    }
  } catch (...) {
  }
}

}  // extern "C"

std::int64_t zv_stretch_underrun_frames(const ZvStretch* s) {
  return s->underrun_frames;
}
