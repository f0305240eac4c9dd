#include "zorvane-audio/src/mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "zorvane-audio/src/mixer/track_mix.h"
#include "zorvane-dsp/src/lib/numeric.h"
#include "zorvane-dsp/src/lib/pan.h"

namespace zv::audio {
namespace {

// Clamp to [-1, 1] that lets NaN through (the device conversion turns it into silence).
inline float clamp_unit(float x) noexcept {
  return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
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
      position_(position),
      generation_(generation) {
  dsp::ramp_settle(volume_ramp_, shared_->volume.load());
}

Mixer::~Mixer() {
  delete current_;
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
          if (current_) retire(current_);
          current_ = w.set;
          position_ = w.set ? w.set->start_frame : 0;
          fade_ramp_ = dsp::Ramp{};  // a new play set always fades in from silence
        } else if constexpr (std::is_same_v<W, order::Transport>) {
          playing_ = w.playing;
          count_in_start_ = false;
        } else if constexpr (std::is_same_v<W, order::Unload>) {
          if (current_) retire(current_);
          current_ = nullptr;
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
          if (metronome_on_ && !(w.settings == metronome_.settings)) dsp::metronome_update(metronome_, w.settings);
          shared_->metronome_applied.store(o.generation);
        } else {
          static_assert(std::is_same_v<W, order::Mastering>);
          dsp::master_chain_update(chain_, w.settings);
          mastering_version_ = o.generation;
          shared_->mastering_applied.store(o.generation);
        }
        if constexpr (!std::is_same_v<W, order::Mastering> && !std::is_same_v<W, order::MetronomeSettings>)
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
                               std::holds_alternative<order::MetronomeSettings>(o.what));
  }
  if (transport) publish_transport();
}

void Mixer::mix_tracks(float* out, std::size_t n) noexcept {
  const std::size_t h = n / 2;
  std::fill(out, out + n, 0.0f);
  if (current_ == nullptr) return;
  PlaySet& st = *current_;
  EngineShared& sh = *shared_;

  const bool playing = playing_;
  const uint64_t tail_before = tail_frames_;
  tail_frames_ -= std::min<uint64_t>(tail_frames_, h);
  dsp::ramp_set_target(fade_ramp_, (playing || tail_before != 0) ? 1.0f : 0.0f, ramp_length_);
  dsp::ramp_set_target(volume_ramp_, sanitize_gain(sh.volume.load()), ramp_length_);

  std::size_t available = st.tracks.empty() ? 0 : std::numeric_limits<std::size_t>::max();
  for (const auto& t : st.tracks) available = std::min(available, t.ring->readable() / 2);
  std::size_t k = std::min(h, available);
  if (!playing) {
    // After a pause the rings are consumed only while the fade-out is still audible.
    dsp::Ramp probe = fade_ramp_;
    std::size_t audible = 0;
    while (audible < k && dsp::ramp_next(probe) > 0.0f) ++audible;
    k = audible;
  }

  bool any_solo = false;
  for (const auto& t : st.tracks) any_solo = any_solo || t.mix->solo.load();
  for (auto& t : st.tracks) {
    const bool silent = t.mix->mute.load() || (any_solo && !t.mix->solo.load());
    const float gain = silent ? 0.0f : sanitize_gain(t.mix->gain.load());
    const auto [pl, pr] = dsp::pan_gains(t.mix->pan.load());
    dsp::ramp_set_target(t.left, pl * gain, ramp_length_);
    dsp::ramp_set_target(t.right, gain * pr, ramp_length_);
    if (t.ring->readable() < 2 * k) continue;  // short ring: skipped, nothing consumed
    float* src = track_scratch_.data();
    t.ring->pop_some(src, 2 * k);
    track_mix_add(std::span<float>(out, 2 * k), std::span<const float>(src, 2 * k), t.left, t.right);
  }
  // One non-finite sample would stick in the chain's filter and delay states for the rest of the session.
  for (std::size_t i = 0; i < 2 * k; ++i)
    if (!std::isfinite(out[i])) out[i] = 0.0f;

  dsp::master_chain_process(chain_, std::span<float>(out, n));
  sh.gain_reduction.raise_to(dsp::master_chain_take_reduction(chain_));

  if (tap_) {
    // Whole frames only: an odd count would swap the meters' channels from then on.
    const std::size_t count = std::min(n, tap_->free_space()) & ~std::size_t{1};
    tap_->push_some(out, count);
  }

  float peak_l = 0.0f, peak_r = 0.0f;
  for (std::size_t i = 0; i < h; ++i) {
    const float v = dsp::ramp_next(volume_ramp_);
    const float fd = dsp::ramp_next(fade_ramp_);
    out[2 * i] = clamp_unit(v * fd * out[2 * i]);
    out[2 * i + 1] = clamp_unit(v * fd * out[2 * i + 1]);
    peak_l = std::fmax(peak_l, std::fabs(out[2 * i]));
    peak_r = std::fmax(peak_r, std::fabs(out[2 * i + 1]));
  }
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
      for (std::size_t i = 0; i < w; ++i) {
        const float gain = dsp::ramp_next(monitor_ramp_);
        o[2 * i] += ring.peek(2 * i) * gain;
        o[2 * i + 1] += ring.peek(2 * i + 1) * gain;
      }
      ring.skip(2 * w);
    }

    // Clicks, delayed by the chain's look-ahead so they line up with the music, then the final clamp.
    float peak_l = 0.0f, peak_r = 0.0f;
    const std::size_t dl = click_delay_.size();
    float* d = click_delay_.data();
    std::size_t j = click_delay_index_;
    for (std::size_t i = 0; i < f; ++i) {
      o[2 * i] = clamp_unit(o[2 * i] + d[j]);
      d[j] = clicks[2 * i];
      o[2 * i + 1] = clamp_unit(o[2 * i + 1] + d[j + 1]);
      d[j + 1] = clicks[2 * i + 1];
      j = j + 2 == dl ? 0 : j + 2;
      peak_l = std::fmax(peak_l, std::fabs(o[2 * i]));
      peak_r = std::fmax(peak_r, std::fabs(o[2 * i + 1]));
    }
    click_delay_index_ = j;
    sh.peak_left.raise_to(peak_l);
    sh.peak_right.raise_to(peak_r);
    done += m;
  }
}

}  // namespace zv::audio
