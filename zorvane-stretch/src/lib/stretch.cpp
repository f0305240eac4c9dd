// The C interface over Rubber Band's real-time engine, and the choice of the instance that stretches.
// Each instance is a pipe of exact frame counts (stretch_pipe.h).
//
// Rubber Band's cost grows with the channels it stretches. Input whose channels are all equal (a
// mono recording in a stereo file, a mono file read as stereo: many tracks of a band's session) goes
// through a one-channel instance, whose output is every channel's: it is what a stereo instance gives
// such input, to the bit, for half the work. Once the channels differ the stereo instance takes over,
// given what the one-channel instance was given (below); it hands back to the one-channel instance only
// at a reset or a seek after a second of equal channels, where no output is in flight. Silence, which a
// session's tracks hold between their parts, goes through no instance at all.
#include "zorvane-stretch/src/lib/stretch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "zorvane-stretch/src/lib/stretch_detail.h"
#include "zorvane-stretch/src/lib/stretch_pipe.h"
#include "zorvane-stretch/src/lib/stretch_replay.h"
#include "zorvane/test_hooks.h"

using zv::stretch::Pipe;
using zv::stretch::Replay;
using zv::stretch::Tuning;

namespace {

// Frames over which the stereo instance's output fades in over the one-channel instance's, when it takes
// over from history (the two carry the same audio, from different phase histories).
constexpr std::size_t kHandoverFade = 1024;

// The longest one-channel run a takeover replays into the stereo instance, in seconds of input. The
// replay stretches all of it at once, on the caller's thread, at the stereo instance's cost: up to 45 ms
// of a core per second replayed at the dearest setting (half speed), so up to about 0.35 s for the whole
// bound, which the reader's two seconds of stream ahead of the device absorb. Its record holds one float
// a frame (1.5 MB at 48 kHz). Longer runs fade.
constexpr double kReplaySeconds = 8.0;

// True when every frame's channels are equal (silence is).
bool channels_equal(const float* input, std::size_t frames, std::uint32_t channels) {
  if (input == nullptr || channels < 2) return true;
  bool equal = true;
  for (std::size_t i = 0; i < frames; ++i) {
    const float* fr = input + i * channels;
    for (std::uint32_t c = 1; c < channels; ++c) equal &= fr[c] == fr[0];  // NaN differs: stereo
  }
  return equal;
}

// True when every sample is zero (null input is silence).
bool all_zero(const float* input, std::size_t samples) {
  if (input == nullptr) return true;
  bool zero = true;
  for (std::size_t i = 0; i < samples; ++i) zero &= input[i] == 0.0f;
  return zero;
}

}  // namespace

struct ZvStretch {
  Tuning t;
  std::uint32_t channels = 0;
  bool fresh = true;            // nothing fed since the last restart but the start padding
  bool plain = false;           // a test's instance that takes no shortcut: every frame, every channel
  std::unique_ptr<Pipe> all;    // every channel; made at the first input whose channels differ
  std::unique_ptr<Pipe> one;    // one channel, for input whose channels are equal; null with one channel
  bool single = false;          // `one` runs and its output is every channel's; `all` waits
  std::uint64_t fed = 0;        // input frames since the last restart
  std::uint64_t equal_run = 0;  // input frames in a row whose channels were equal
  std::uint64_t zero_run = 0;   // input frames in a row of silence
  bool quiet = false;           // no instance runs: the input and what it left are silence
  // While `one` runs: what it was given since its restart, for `all` to be given the same at a takeover.
  Replay replay{0};
  // The last input frames (one channel) while `one` runs: the history `all` takes over from when the
  // replay cannot be had.
  std::vector<float> recent;
  std::size_t recent_head = 0, recent_count = 0;
  std::vector<float> history;  // `recent` as interleaved frames, at a takeover
  // Frames of `one`'s output still to fade out under `all`'s after a takeover, of `fade_len`.
  std::size_t fade = 0, fade_len = 0;
  std::vector<double> fade_rho;  // per channel: how alike the two renditions are over the fade
  std::int64_t underrun_frames = 0;

  Pipe& stereo() {
    if (!all) {
      all = std::make_unique<Pipe>(channels, t);
      all->fifo_reserve(static_cast<std::size_t>(t.latency) * 2 + 8192);
    }
    return *all;
  }
  Pipe& active() { return single ? *one : stereo(); }

  void remember(const float* input, std::size_t frames) {
    const std::size_t mask = recent.size() - 1;  // a power of two
    for (std::size_t i = 0; i < frames; ++i)
      recent[(recent_head + recent_count + i) & mask] = input ? input[i * channels] : 0.0f;
    recent_count += frames;
    if (recent_count > recent.size()) {
      recent_head = (recent_head + recent_count - recent.size()) & mask;
      recent_count = recent.size();
    }
  }

  void feed(const float* input, std::size_t frames) {
    if (single) {
      remember(input, frames);
      replay.feed(input, frames, channels);
    }
    active().feed(input, frames, channels, t);
    fed += frames;
    if (frames > 0) fresh = false;
  }

  // Clears history on the instance the input calls for: the one-channel one when the channels have been
  // equal for a second and `next` (the input about to go in) keeps them so.
  void restart(const float* next, std::size_t frames) {
    if (one) {
      const bool equal = channels_equal(next, frames, channels);
      single = !plain && equal && (single || equal_run >= static_cast<std::uint64_t>(t.rate));
    }
    quiet = false;
    fade = 0;
    fed = 0;
    recent_head = recent_count = 0;
    if (one && !single) one->count = 0;  // what it held is stale: `all` plays from here
    if (single) {
      replay.restart(t);
    } else {
      replay.release();
    }
    active().restart(t);
  }

  // Discards the next `frames` of output (a seek's history).
  void drop_output(std::uint64_t frames) {
    if (single) replay.drop_output(frames);
    active().drop_output(frames);
  }

  void set_time_ratio() {
    if (single) replay.set_time_ratio(t);
    active().set_time_ratio(t);
  }

  // A new transposition without clearing the history.
  void retune() {
    if (single) replay.configure(t);
    active().configure(t, false);
  }

  // True when every channel of `all`'s FIFO holds what `one`'s does.
  bool same_output() const {
    if (all->count != one->count) return false;
    for (std::size_t i = 0; i < one->count; ++i)
      for (std::uint32_t c = 0; c < channels; ++c)
        if (all->fifo_frame(i)[c] != one->fifo_frame(i)[0]) return false;
    return true;
  }

  // The channels differ from here on: the stereo instance takes over. Right after a restart it simply
  // starts. Later it is given all that the one-channel instance was given since its restart, and plays
  // on from what that one holds, the same to the bit. After a run too long to replay it takes the input
  // heard last (as much as fills its latency and analysis window at this ratio) as a seek's history,
  // which aligns its output with the one-channel instance's, and fades in over what the latter holds.
  void take_over() {
    single = false;
    if (fed == 0) {
      replay.release();
      stereo().restart(t);
      one->count = 0;
      return;
    }
    const bool replayed = replay.replay_into(stereo(), t, one->count) && same_output();
    replay.release();
    if (replayed) {
      one->count = 0;
      return;
    }
    const std::size_t want = static_cast<std::size_t>(
        std::ceil((static_cast<double>(t.latency) + 4096.0 * t.rate / 48000.0) / t.time_ratio));
    const std::size_t n = std::min(recent_count, want);
    history.resize(static_cast<std::size_t>(n) * channels);
    const std::size_t mask = recent.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = recent[(recent_head + recent_count - n + i) & mask];
      for (std::uint32_t c = 0; c < channels; ++c) history[i * channels + c] = v;
    }
    stereo().restart_with_history(history.data(), n, channels, t);
    fade_len = fade = std::min(kHandoverFade, one->count);
    // The two renditions' partials stand at phases that differ by a set amount each, so over the fade
    // they add with a steady correlation: an equal-power fade loses what they cancel (or gains what they
    // reinforce), a fade that knows the correlation keeps the power.
    const std::size_t span = std::min({one->count, all->count, 4 * fade_len});
    fade_rho.assign(channels, 0.0);
    for (std::uint32_t c = 0; c < channels; ++c) {
      double xy = 0, xx = 0, yy = 0;
      for (std::size_t i = 0; i < span; ++i) {
        const double x = one->fifo_frame(i)[0], y = all->fifo_frame(i)[c];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      fade_rho[c] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
  }

  void pop(float* output, std::size_t frames) {
    Pipe& p = active();
    const std::size_t have = std::min(frames, p.count);
    if (single) replay.taken(have);
    for (std::size_t i = 0; i < have; ++i) {
      const float* src = p.fifo_frame(i);
      float* dst = output + i * channels;
      if (p.channels == channels) {
        std::memcpy(dst, src, channels * sizeof(float));
      } else {
        for (std::uint32_t c = 0; c < channels; ++c) dst[c] = src[0];
      }
    }
    p.fifo_skip(have);
    if (fade > 0 && one) {
      const std::size_t n = std::min({fade, have, one->count});
      for (std::size_t i = 0; i < n; ++i) {
        // Equal power, kept so by the renditions' correlation.
        const double x = static_cast<double>(fade_len - fade + i + 1) / static_cast<double>(fade_len + 1);
        const double in = std::sin(0.5 * std::numbers::pi * x), out = std::cos(0.5 * std::numbers::pi * x);
        const float old = one->fifo_frame(i)[0];
        float* dst = output + i * channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
          // Renditions near opposite phases would need an unbounded gain: +6 dB at most.
          const double g = 1.0 / std::sqrt(std::max(0.25, 1.0 + 2.0 * in * out * fade_rho[c]));
          dst[c] = static_cast<float>(g * (in * dst[c] + out * old));
        }
      }
      one->fifo_skip(n);
      fade = n < std::min(fade, have) ? 0 : fade - n;
      if (fade == 0) one->count = 0;
    }
    if (have < frames) {
      std::memset(output + have * channels, 0, (frames - have) * channels * sizeof(float));
      underrun_frames += static_cast<std::int64_t>(frames - have);
    }
  }

  // Silence long enough that what the instance still holds of the sound before it has come out (its
  // latency and analysis window at this ratio), and come out as silence.
  bool may_fall_quiet() {
    if (plain || quiet || fade > 0) return false;
    const double hold = static_cast<double>(t.latency) + 8192.0 * t.rate / 48000.0;
    if (static_cast<double>(zero_run) < std::max(t.rate, hold / t.time_ratio)) return false;
    const Pipe& p = active();
    for (std::size_t i = 0; i < p.count; ++i)
      for (std::uint32_t c = 0; c < p.channels; ++c)
        if (p.fifo_frame(i)[c] != 0.0f) return false;
    return true;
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

ZvStretch* make_stretch(std::uint32_t channels, float sample_rate, int fixed_options, bool plain) {
  if (channels == 0 || !std::isfinite(sample_rate) || sample_rate < 1.0f) return nullptr;
  if (refused(kRefuseNew)) return nullptr;
  try {
    auto s = std::make_unique<ZvStretch>();
    s->channels = channels;
    s->plain = plain;
    Tuning& t = s->t;
    t.fixed_options = fixed_options;
    const double rate = static_cast<double>(sample_rate);
    t.block = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(rate * 0.12, 1e9)));
    t.interval = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(rate * 0.03, 1e9)));
    // Rubber Band sizes its windows for 8 kHz..192 kHz; outside that it is told the nearest edge.
    t.rate = std::clamp(rate, 8000.0, 192000.0);
    // Rubber Band's start pad, and so the latency, depends on its window, not on its channels.
    auto& first = channels > 1 && !plain ? s->one : s->all;
    first = std::make_unique<Pipe>(channels > 1 && !plain ? 1 : channels, t);
    t.latency = zv::stretch::constant_latency(first->preferred_start_pad());
    first->fifo_reserve(static_cast<std::size_t>(t.latency) * 2 + 8192);
    if (s->one) {
      // Enough history for a takeover down to half speed: the latency and an analysis window, twice.
      std::size_t cap = 1;
      while (cap <
             2 * (static_cast<std::size_t>(t.latency) + static_cast<std::size_t>(4096.0 * t.rate / 48000.0)))
        cap *= 2;
      s->recent.assign(cap, 0.0f);
      s->replay = Replay(static_cast<std::size_t>(kReplaySeconds * t.rate));
      // Until the input says otherwise its channels are taken as equal: a first differing frame right
      // after a restart costs nothing to switch on.
      s->single = true;
    }
    s->restart(nullptr, 0);
    return s.release();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

ZvStretch* stretch_new(std::uint32_t channels, float sample_rate) {
  return make_stretch(channels, sample_rate, -1, false);
}

void stretch_free(ZvStretch* s) {
  delete s;
}

std::int32_t stretch_input_latency(const ZvStretch*) {
  return 0;
}

std::int32_t stretch_output_latency(const ZvStretch* s) {
  return s->t.latency;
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
      if (std::fabs(asked - s->t.time_ratio) > 0.05 * s->t.time_ratio) {
        s->t.time_ratio = std::clamp(asked, 1.0 / 64, 64.0);
        s->set_time_ratio();
      }
    }
    if (refused(kFailCalls)) throw std::bad_alloc();
    // Silence goes through no instance once what came before it has died out. The sound after it starts
    // an instance afresh, as after a seek: its first frame comes out at the latency, on time.
    const bool zero = all_zero(input, nin * s->channels);
    s->zero_run = zero ? s->zero_run + nin : 0;
    if (s->quiet) {
      s->fresh = false;
      if (zero) {
        s->equal_run += nin;
        if (nout > 0) std::memset(output, 0, nout * s->channels * sizeof(float));
        return 0;
      }
      s->restart(input, nin);
    }
    if (s->one) {
      const bool equal = channels_equal(input, nin, s->channels);
      if (s->single && !equal) s->take_over();
      s->equal_run = equal ? s->equal_run + nin : 0;
    }
    s->fresh = false;
    s->feed(input, nin);
    s->pop(output, nout);
    if (s->may_fall_quiet()) {
      s->quiet = true;
      s->active().count = 0;
    }
    return 0;
  } catch (...) {
    if (nout > 0 && output != nullptr) std::memset(output, 0, nout * s->channels * sizeof(float));
    return -1;
  }
}

std::int32_t stretch_reset(ZvStretch* s) {
  try {
    if (refused(kFailCalls)) throw std::bad_alloc();
    s->restart(nullptr, 0);
    s->fresh = true;
    return 0;
  } catch (...) {
    return -1;
  }
}

std::int32_t stretch_seek(ZvStretch* s, const float* input, std::int32_t input_frames, double playback_rate) {
  try {
    const double rate = std::isfinite(playback_rate) && playback_rate > 0 ? playback_rate : 1.0;
    s->t.time_ratio = std::clamp(1.0 / rate, 1.0 / 64, 64.0);
    const std::size_t n = input_frames > 0 ? static_cast<std::size_t>(input_frames) : 0;
    s->restart(input, n);
    s->fresh = true;
    if (refused(kFailCalls)) throw std::bad_alloc();
    // The history's own output is never heard: drop as many frames as it yields.
    s->drop_output(static_cast<std::uint64_t>(std::llround(static_cast<double>(n) * s->t.time_ratio)));
    s->feed(input, n);
    return 0;
  } catch (...) {
    return -1;
  }
}

std::int32_t stretch_set_transpose_semitones(ZvStretch* s, float semitones) {
  const double st = std::isfinite(semitones) ? static_cast<double>(semitones) : 0.0;
  s->t.pitch_scale = std::clamp(std::pow(2.0, st / 12.0), 1.0 / 64, 64.0);
  try {
    // Before any audio the instance primes itself again for the new start delay. Later, the next process
    // call plays at the new pitch and the alignment holds again from the next reset or seek.
    if (refused(kFailCalls)) throw std::bad_alloc();
    if (s->fresh) {
      s->restart(nullptr, 0);
    } else {
      s->retune();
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

std::int64_t zv_stretch_channel_frames(const ZvStretch* s) {
  return (s->all ? s->all->channel_frames : 0) + (s->one ? s->one->channel_frames : 0);
}

ZvStretch* zv_stretch_new_with_options(std::uint32_t channels, float sample_rate, int rubberband_options) {
  return make_stretch(channels, sample_rate, rubberband_options < 0 ? -1 : rubberband_options, false);
}

ZvStretch* zv_stretch_new_without_shortcuts(std::uint32_t channels, float sample_rate) {
  return make_stretch(channels, sample_rate, -1, true);
}

#ifdef ZORVANE_TEST_HOOKS
void zv_stretch_fail_for_tests(ZvStretchTestFailure what) {
  g_test_failure.store(what == ZvStretchTestFailure::RefuseNew   ? kRefuseNew
                       : what == ZvStretchTestFailure::FailCalls ? kFailCalls
                                                                 : 0,
                       std::memory_order_relaxed);
}
#endif
