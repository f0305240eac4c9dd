#include "zorvane-audio/src/mixer/mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>

#include "zorvane-audio/src/mixer/track_mix.h"
#include "zorvane-dsp/src/lib/numeric.h"
#include "zorvane-dsp/src/lib/pan.h"

namespace zv::audio {
namespace {

// Clamp to [-1, 1] that lets NaN through (the device conversion turns it into silence).
inline float clamp_unit(float x) noexcept {
  return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// Per-channel peaks of |x| over interleaved stereo frames, NaN ignored. The magnitudes' bit patterns
// order like the values for every non-NaN float and a NaN's pattern lies above infinity's, so the maxima
// are taken on integers and the loop vectorises (float maxima that must skip NaN do not).
std::pair<float, float> stereo_peaks(const float* x, std::size_t frames) noexcept {
  // Signed: every magnitude pattern is below 2^31, and signed compares are the ones SSE2 has.
  constexpr int32_t kMagnitude = 0x7fffffff, kInfinity = 0x7f800000;
  int32_t l = 0, r = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    int32_t a = std::bit_cast<int32_t>(x[2 * i]) & kMagnitude;
    int32_t b = std::bit_cast<int32_t>(x[2 * i + 1]) & kMagnitude;
    a = a > kInfinity ? 0 : a;
    b = b > kInfinity ? 0 : b;
    l = a > l ? a : l;
    r = b > r ? b : r;
  }
  return {std::bit_cast<float>(l), std::bit_cast<float>(r)};
}

uint64_t position_word(const dsp::Metronome& m) noexcept {
  if (!m.position) return 0;
  return ((m.position->bar << 16) | (uint64_t{m.position->beat} << 8) | m.position->tick) + 1;
}

}  // namespace

Mixer::Mixer(uint32_t rate, std::shared_ptr<EngineShared> shared, std::shared_ptr<MixerOrderRing> orders,
             std::shared_ptr<PlaySetRing> returns, uint64_t position, uint64_t generation)
    : rate_(rate),
      ramp_length_(std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{rate} * 5 / 1000))),
      shared_(std::move(shared)),
      orders_(std::move(orders)),
      returns_(std::move(returns)),
      metronome_(dsp::metronome_new(rate, dsp::MetronomeSettings{})),
      chain_(dsp::master_chain_new(rate)),
      clicks_(kMixerPassSamples, 0.0f),
      click_delay_(2 * std::size_t{dsp::master_chain_latency(chain_)}, 0.0f),
      track_scratch_(kMixerPassSamples, 0.0f),
      fade_bus_(kMixerPassSamples, 0.0f),
      align_old_(std::max<std::size_t>(1, uint64_t{rate} * kAlignMs / 1000), 0.0f),
      align_new_(2 * align_old_.size(), 0.0f),
      align_window_(static_cast<uint32_t>(align_old_.size())),
      xfade_length_(std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{rate} * kCrossfadeMs / 1000))),
      position_(position),
      generation_(generation) {
  dsp::ramp_settle(volume_ramp_, shared_->volume.load());
}

Mixer::~Mixer() {
  delete current_;
  delete next_;
  delete fading_;
  for (std::size_t i = 0; i < held_count_; ++i) delete held_[i];
  if (orders_) free_orders(*orders_);
}

void Mixer::set_mastering(const dsp::Mastering& settings, uint64_t version) noexcept {
  dsp::master_chain_update(chain_, settings);
  mastering_version_ = version;
}

void Mixer::set_metronome(const dsp::MetronomeSettings& settings, float volume, uint64_t version) noexcept {
  metronome_settings_ = settings;
  metronome_volume_ = volume;
  metronome_version_ = version;
}

void Mixer::retire(PlaySet* s) noexcept {
  if (returns_ && returns_->push(s)) return;
  // The control thread has not emptied the return ring: keep the play set for a later pass, and only
  // when even that list is full abandon it (a leak, never a free on this thread).
  if (held_count_ < held_.size()) held_[held_count_++] = s;
}

void Mixer::apply(const MixerOrder& o) noexcept {
  std::visit(
      [&](const auto& w) {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, order::Position>) {
          for (PlaySet* old : {current_, next_, fading_})
            if (old) retire(old);
          next_ = fading_ = nullptr;
          current_ = w.set;
          position_ = w.set ? w.set->start_frame : 0;
          fade_ramp_ = dsp::Ramp{};  // a new play set always fades in from silence
        } else if constexpr (std::is_same_v<W, order::Transport>) {
          playing_ = w.playing;
          count_in_start_ = false;
        } else if constexpr (std::is_same_v<W, order::Unload>) {
          for (PlaySet* old : {current_, next_, fading_})
            if (old) retire(old);
          current_ = next_ = fading_ = nullptr;
          position_ = 0;
          playing_ = false;
          count_in_start_ = false;
        } else if constexpr (std::is_same_v<W, order::MetronomeStart>) {
          metronome_ = dsp::metronome_new(rate_, metronome_settings_);
          metronome_on_ = true;
          count_in_done_ = false;
          count_in_start_ = w.start_playback;
          stop_after_count_in_ = w.stop_after_count_in;
        } else if constexpr (std::is_same_v<W, order::MetronomeStop>) {
          metronome_on_ = false;
          count_in_start_ = false;
        } else if constexpr (std::is_same_v<W, order::MetronomeSettings>) {
          metronome_settings_ = w.settings;
          metronome_volume_ = w.volume;
          metronome_version_ = o.generation;
          // A running metronome keeps its click phase.
          if (metronome_on_ && !(w.settings == metronome_.settings))
            dsp::metronome_update(metronome_, w.settings);
          shared_->metronome_applied.store(o.generation);
        } else if constexpr (std::is_same_v<W, order::Crossfade>) {
          if (next_) retire(next_);  // superseded before it played
          next_ = w.set;
        } else {
          static_assert(std::is_same_v<W, order::Mastering>);
          dsp::master_chain_update(chain_, w.settings);
          mastering_version_ = o.generation;
          shared_->mastering_applied.store(o.generation);
        }
        if constexpr (!std::is_same_v<W, order::Mastering> && !std::is_same_v<W, order::MetronomeSettings> &&
                      !std::is_same_v<W, order::Crossfade>)
          generation_ = o.generation;
      },
      o.what);
}

void Mixer::publish_transport() noexcept {
  EngineShared& sh = *shared_;
  sh.played_frames.store(position_);
  sh.playing.store(playing_);
  sh.metronome_running.store(metronome_on_);
  sh.transport_generation.store(generation_, std::memory_order_release);
}

void Mixer::take_orders() noexcept {
  while (held_count_ > 0 && returns_ && returns_->push(held_[held_count_ - 1])) --held_count_;
  bool transport = unpublished_;
  if (unpublished_) {
    shared_->mastering_applied.store(mastering_version_);
    shared_->metronome_applied.store(metronome_version_);
    unpublished_ = false;
  }
  MixerOrder o;
  while (orders_ && orders_->pop(o)) {
    apply(o);
    transport = transport || !(std::holds_alternative<order::Mastering>(o.what) ||
                               std::holds_alternative<order::MetronomeSettings>(o.what) ||
                               std::holds_alternative<order::Crossfade>(o.what));
  }
  if (transport) publish_transport();
}

namespace {

std::size_t readable_frames(const PlaySet& st) noexcept {
  std::size_t available = st.tracks.empty() ? 0 : std::numeric_limits<std::size_t>::max();
  for (const auto& t : st.tracks) available = std::min(available, t.ring->readable() / 2);
  return available;
}

}  // namespace

void Mixer::take_next() noexcept {
  PlaySet& nx = *next_;
  const uint64_t w = nx.start_frame;
  const std::size_t ready = readable_frames(nx);
  const double ratio = nx.ratio > 0.0 ? nx.ratio : 1.0;
  const bool audible = current_ != nullptr && (playing_ || fade_ramp_.current > 0.0f);
  if (audible) {
    if (position_ < w) return;
    // Too far past the start to line up: a loop comes round to it again; otherwise go now.
    if (current_->looping && static_cast<double>(position_ - w) > static_cast<double>(ready) * ratio) return;
  }
  // The new set's frame j plays timeline frame w + j x ratio: drop what lies behind the position.
  const std::size_t drop =
      position_ > w ? std::min(ready, zv::sat_cast<std::size_t>(static_cast<double>(position_ - w) / ratio))
                    : 0;
  for (auto& t : nx.tracks) t.ring->skip(2 * drop);
  nx.fraction = 0.0;
  if (audible && nx.align) {
    const std::size_t lag = phase_lag(*current_, nx);
    for (auto& t : nx.tracks) t.ring->skip(2 * lag);
  }
  if (audible) {
    if (fading_) retire(fading_);  // a cross-fade still running is cut short
    fading_ = current_;
    dsp::ramp_settle(xfade_, 0.0f);
    dsp::ramp_set_target(xfade_, 1.0f, xfade_length_);
  } else {
    if (current_) retire(current_);
    if (fading_) retire(fading_);
    fading_ = nullptr;
    if (position_ < w) {
      position_ = w;
      shared_->played_frames.store(position_);
    }
    if (current_ == nullptr) fade_ramp_ = dsp::Ramp{};
  }
  current_ = next_;
  next_ = nullptr;
}

namespace {

// The sum of both channels of every track, frame by frame, for n frames from the oldest readable.
void mono_sum(const PlaySet& st, float* out, std::size_t n) noexcept {
  std::fill(out, out + n, 0.0f);
  for (const auto& t : st.tracks) {
    const auto runs = t.ring->peek_runs(2 * n);
    std::size_t k = 0;
    for (const auto run : {runs.first, runs.second})
      for (const float x : run) out[k / 2] += x, ++k;
  }
}

}  // namespace

std::size_t Mixer::phase_lag(const PlaySet& leaving, const PlaySet& next) noexcept {
  const std::size_t n = align_window_;
  if (readable_frames(leaving) < n || readable_frames(next) < 2 * n) return 0;
  float* a = align_old_.data();
  float* b = align_new_.data();
  mono_sum(leaving, a, n);
  mono_sum(next, b, 2 * n);
  // The lag of the largest correlation, normalised by the new window's energy (a loud stretch of the
  // new set must not win by loudness alone). Bounded: n x n products, once per cross-fade.
  double energy = 0;
  for (std::size_t i = 0; i < n; ++i) energy += static_cast<double>(b[i]) * b[i];
  std::size_t best = 0;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::size_t lag = 0; lag < n; ++lag) {
    double c = 0;
    for (std::size_t i = 0; i < n; ++i) c += static_cast<double>(a[i]) * b[lag + i];
    const double score = energy > 0 ? c / std::sqrt(energy) : c;
    if (score > best_score) best_score = score, best = lag;
    energy += static_cast<double>(b[lag + n]) * b[lag + n] - static_cast<double>(b[lag]) * b[lag];
    if (energy < 0) energy = 0;
  }
  return best;
}

void Mixer::mix_set(PlaySet& st, float* bus, std::size_t k, bool any_solo) noexcept {
  for (auto& t : st.tracks) {
    const bool silent = t.mix->mute.load() || (any_solo && !t.mix->solo.load());
    const float gain = silent ? 0.0f : sanitize_gain(t.mix->gain.load());
    if (const float pan = t.mix->pan.load(); !(pan == t.pan_seen)) {
      std::tie(t.pan_left, t.pan_right) = dsp::pan_gains(pan);
      t.pan_seen = pan;
    }
    dsp::ramp_set_target(t.left, t.pan_left * gain, ramp_length_);
    dsp::ramp_set_target(t.right, gain * t.pan_right, ramp_length_);
    if (t.ring->readable() < 2 * k) continue;  // short ring: skipped, nothing consumed
    const auto runs = t.ring->peek_runs(2 * k);
    if (runs.first.size() % 2 == 0) {
      // Straight from the ring, run by run: the ramps carry on across the split.
      const std::size_t f =
          track_mix_add(std::span<float>(bus, runs.first.size()), runs.first, t.left, t.right);
      track_mix_add(std::span<float>(bus + 2 * f, runs.second.size()), runs.second, t.left, t.right);
    } else {
      // A run that splits a frame (never with whole-frame producers): mix a contiguous copy.
      float* src = track_scratch_.data();
      std::copy(runs.first.begin(), runs.first.end(), src);
      std::copy(runs.second.begin(), runs.second.end(), src + runs.first.size());
      track_mix_add(std::span<float>(bus, 2 * k), std::span<const float>(src, 2 * k), t.left, t.right);
    }
    t.ring->skip(2 * k);
  }
}

void Mixer::mix_tracks(float* out, std::size_t n) noexcept {
  const std::size_t h = n / 2;
  std::fill(out, out + n, 0.0f);
  if (next_ != nullptr) take_next();
  if (current_ == nullptr) return;
  PlaySet& st = *current_;
  EngineShared& sh = *shared_;

  const bool playing = playing_;
  const uint64_t tail_before = tail_frames_;
  tail_frames_ -= std::min<uint64_t>(tail_frames_, h);
  dsp::ramp_set_target(fade_ramp_, (playing || tail_before != 0) ? 1.0f : 0.0f, ramp_length_);
  dsp::ramp_set_target(volume_ramp_, sanitize_gain(sh.volume.load()), ramp_length_);

  std::size_t k = std::min(h, readable_frames(st));
  if (!playing) {
    // After a pause the rings are consumed only while the fade-out is still audible.
    dsp::Ramp probe = fade_ramp_;
    std::size_t audible = 0;
    while (audible < k && dsp::ramp_next(probe) > 0.0f) ++audible;
    k = audible;
  }

  // Both sets of a cross-fade carry the same tracks' mix controls.
  bool any_solo = false;
  for (const auto& t : st.tracks) any_solo = any_solo || t.mix->solo.load();
  mix_set(st, out, k, any_solo);
  if (fading_ != nullptr) {
    // The leaving set under the arriving one, with gains whose powers add up to about 1 throughout
    // (the two differ in pitch or speed, so they do not add in phase): 1 - x^2 and 1 - (1 - x)^2.
    const std::size_t ko = std::min(k, readable_frames(*fading_));
    float* bus = fade_bus_.data();
    std::fill(bus, bus + 2 * k, 0.0f);
    mix_set(*fading_, bus, ko, any_solo);
    for (std::size_t i = 0; i < k; ++i) {
      const float x = dsp::ramp_next(xfade_);
      const float gi = 1.0f - (1.0f - x) * (1.0f - x), go = 1.0f - x * x;
      out[2 * i] = out[2 * i] * gi + bus[2 * i] * go;
      out[2 * i + 1] = out[2 * i + 1] * gi + bus[2 * i + 1] * go;
    }
    if (xfade_.remaining == 0) {
      retire(fading_);
      fading_ = nullptr;
    }
  }
  // One non-finite sample would stick in the chain's filter and delay states for the rest of the session.
  // (A select rather than a branch, so the loop vectorises.)
  for (std::size_t i = 0; i < 2 * k; ++i) {
    const float x = out[i];
    out[i] = std::fabs(x) <= std::numeric_limits<float>::max() ? x : 0.0f;
  }

  dsp::master_chain_process(chain_, std::span<float>(out, n));
  sh.gain_reduction.raise_to(dsp::master_chain_take_reduction(chain_));

  if (tap_) {
    // Whole frames only: an odd count would swap the meters' channels from then on.
    const std::size_t count = std::min(n, tap_->free_space()) & ~std::size_t{1};
    tap_->push_some(out, count);
  }

  std::size_t i = 0;
  for (; i < h && (volume_ramp_.remaining > 0 || fade_ramp_.remaining > 0); ++i) {
    const float v = dsp::ramp_next(volume_ramp_);
    const float fd = dsp::ramp_next(fade_ramp_);
    out[2 * i] = clamp_unit(v * fd * out[2 * i]);
    out[2 * i + 1] = clamp_unit(v * fd * out[2 * i + 1]);
  }
  // Both ramps settled: the same products without the per-frame ramp steps.
  const float v = volume_ramp_.current, fd = fade_ramp_.current;
  for (; i < h; ++i) {
    out[2 * i] = clamp_unit(v * fd * out[2 * i]);
    out[2 * i + 1] = clamp_unit(v * fd * out[2 * i + 1]);
  }
  const auto [peak_l, peak_r] = stereo_peaks(out, h);
  sh.peak_left.raise_to(peak_l);
  sh.peak_right.raise_to(peak_r);

  if (k > 0) {
    const double x = static_cast<double>(k) * st.ratio + st.fraction;
    st.fraction = x - std::trunc(x);
    uint64_t p = position_ + zv::sat_cast<uint64_t>(x);
    if (st.looping && st.loop_end > st.loop_start && p >= st.loop_end)
      p = st.loop_start + (p - st.loop_end) % (st.loop_end - st.loop_start);
    position_ = p;
    sh.played_frames.store(p);
  }

  if (playing && k < h) {
    if (st.status && st.status->finished.load()) {
      playing_ = false;
      sh.playing.store(false);
      tail_frames_ = dsp::master_chain_latency(chain_);  // let the look-ahead drain at full level
    } else {
      sh.underruns.fetch_add(1);
    }
  }
}

void Mixer::render(float* out, std::size_t n) noexcept {
  EngineShared& sh = *shared_;
  for (std::size_t done = 0; done < n;) {
    const std::size_t m = std::min(n - done, kMixerPassSamples);
    const std::size_t f = m / 2;
    float* o = out + done;
    float* clicks = clicks_.data();
    std::fill(clicks, clicks + m, 0.0f);
    take_orders();

    if (metronome_on_) {
      const float g = metronome_volume_ * sanitize_gain(sh.volume.load());

      // Frame of this pass at which the count-in ends (the first tick after the count-in bars), if it
      // ends here. A count-in of zero bars ends at once, so a start-playback request still starts.
      bool ends = false;
      std::size_t e = 0;
      if (!count_in_done_) {
        const auto& ms = metronome_.settings;
        const uint64_t tpb = dsp::ticks_per_beat(ms.subdivision);
        const uint64_t total = uint64_t{ms.countInBars} * ms.beats * tpb;
        if (total == 0) {
          ends = true;
        } else if (metronome_.tick_index <= total) {
          const double at = static_cast<double>(metronome_.rate) * 60.0 / static_cast<double>(ms.bpm) /
                                static_cast<double>(tpb) *
                                static_cast<double>(total - metronome_.tick_index) +
                            metronome_.next_tick_time - static_cast<double>(metronome_.sample_counter);
          e = zv::sat_cast<std::size_t>(std::ceil(std::fmax(0.0, at)));
          ends = e < f;
        }
      }
      if (ends) {
        mix_tracks(o, 2 * e);
        count_in_done_ = true;
        if (count_in_start_) {
          count_in_start_ = false;
          playing_ = true;
          sh.playing.store(true);
        }
        mix_tracks(o + 2 * e, m - 2 * e);
        if (stop_after_count_in_) {
          dsp::metronome_render(metronome_, std::span<float>(clicks, 2 * e), g);
          metronome_on_ = false;
          sh.metronome_running.store(false);
        } else {
          dsp::metronome_render(metronome_, std::span<float>(clicks, m), g);
        }
      } else {
        mix_tracks(o, m);
        dsp::metronome_render(metronome_, std::span<float>(clicks, m), g);
      }
      sh.metronome_position.exchange(position_word(metronome_));
    } else {
      mix_tracks(o, m);
    }

    if (monitor_) {
      SpscRing<float>& ring = *monitor_;
      const std::size_t queued = ring.readable() / 2;
      const std::size_t keep = (m & ~std::size_t{1}) + rate_ / 100;  // bounds the monitor latency
      if (queued > keep) ring.skip(2 * (queued - keep));
      dsp::ramp_set_target(monitor_ramp_,
                           sanitize_gain(sh.monitor_gain.load()) * sanitize_gain(sh.volume.load()),
                           ramp_length_);
      const std::size_t w = std::min(f, ring.readable() / 2);
      // The recorder pushes whole frames, so the two runs split between frames.
      const auto runs = ring.peek_runs(2 * w);
      std::size_t i = 0;
      for (const auto run : {runs.first, runs.second}) {
        for (std::size_t j = 0; j + 1 < run.size(); j += 2, ++i) {
          const float gain = dsp::ramp_next(monitor_ramp_);
          o[2 * i] += run[j] * gain;
          o[2 * i + 1] += run[j + 1] * gain;
        }
      }
      ring.skip(2 * i);
    }

    // Clicks, delayed by the chain's look-ahead so they line up with the music, then the final clamp.
    // The delay line holds the last L frames of clicks, oldest at the index.
    const std::size_t dl = click_delay_.size();
    float* d = click_delay_.data();
    std::size_t j = click_delay_index_;
    if (2 * f >= dl) {
      // The line's L frames come out first, then this pass's clicks up to its last L frames, which
      // stay in the line: plain runs, no per-frame index.
      const std::size_t older = dl - j;
      for (std::size_t i = 0; i < older; ++i) o[i] += d[j + i];
      for (std::size_t i = 0; i < j; ++i) o[older + i] += d[i];
      const std::size_t through = 2 * f - dl;
      for (std::size_t i = 0; i < through; ++i) o[dl + i] += clicks[i];
      std::copy(clicks + through, clicks + 2 * f, d);
      j = 0;
    } else {
      for (std::size_t i = 0; i < 2 * f; i += 2) {
        o[i] += d[j];
        d[j] = clicks[i];
        o[i + 1] += d[j + 1];
        d[j + 1] = clicks[i + 1];
        j = j + 2 == dl ? 0 : j + 2;
      }
    }
    click_delay_index_ = j;
    for (std::size_t i = 0; i < 2 * f; ++i) o[i] = clamp_unit(o[i]);
    const auto [peak_l, peak_r] = stereo_peaks(o, f);
    sh.peak_left.raise_to(peak_l);
    sh.peak_right.raise_to(peak_r);
    done += m;
  }
}

}  // namespace zv::audio
