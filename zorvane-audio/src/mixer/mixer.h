// The live mixer: runs inside the output callback and produces interleaved stereo float blocks from the
// current PlaySet's track rings (gain, pan, mute, solo), the master chain, master volume and the
// transport fade, the metronome clicks and the input monitor; publishes position, peaks and counters
// through EngineShared.
//
// The control thread changes what it plays only through orders (mixer_order.h), taken at the start of each
// pass; the mixer alone writes the transport (position, playing, count-in, the metronome's run) and
// publishes it in EngineShared.
//
// Real-time contract of mixer_render (device thread): no allocation or free, no lock, no system call, no
// I/O, bounded loops. Replaced play sets go to the return ring (or wait in a fixed list when it is full);
// everything is sized by the constructor on the control thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorvane-audio/src/callbacks/output_callback.h"
#include "zorvane-audio/src/mixer/engine_shared.h"
#include "zorvane-audio/src/mixer/mixer_order.h"
#include "zorvane-audio/src/mixer/play_set.h"
#include "zorvane-dsp/src/master/master_chain.h"
#include "zorvane-dsp/src/metronome/metronome.h"

namespace zv::audio {

inline constexpr std::size_t kMixerPassSamples = 8192;
inline constexpr std::size_t kReturnRingSlots = 16;
// The cross-fade from a play set to the same material at another speed or pitch.
inline constexpr uint32_t kCrossfadeMs = 30;
// How far a cross-fade to the same material at the same pitch may shift the new set to meet the old in
// phase (a half period of 50 Hz).
inline constexpr uint32_t kAlignMs = 10;

class Mixer final : public OutputRenderer {
 public:
  // Control thread. Rings: the consumer end of the order ring and the producer end of the return ring.
  // The transport starts stopped at `position` (timeline frames), with no play set and no metronome, and
  // is published at the first pass under `generation` (the stream's start, counted with the orders).
  Mixer(uint32_t rate, std::shared_ptr<EngineShared> shared, std::shared_ptr<MixerOrderRing> orders,
        std::shared_ptr<PlaySetRing> returns, uint64_t position = 0, uint64_t generation = 0);
  // Control thread (with the stream): frees the current play set, the held ones and those of the orders
  // not yet taken.
  ~Mixer() override;

  // Control thread, before the stream starts.
  void attach_tap(std::shared_ptr<SpscRing<float>> tap) { tap_ = std::move(tap); }
  void attach_monitor(std::shared_ptr<SpscRing<float>> monitor) { monitor_ = std::move(monitor); }
  // The master chain's settings (sanitized) and their version.
  void set_mastering(const dsp::Mastering& settings, uint64_t version) noexcept;
  // The metronome's settings (sanitized), click gain and their version, for its next start.
  void set_metronome(const dsp::MetronomeSettings& settings, float volume, uint64_t version) noexcept;

  // Device thread: fills out[0 .. n).
  void render(float* out, std::size_t n) noexcept override;

  uint32_t latency_frames() const noexcept { return dsp::master_chain_latency(chain_); }
  uint32_t rate() const noexcept { return rate_; }

 private:
  void mix_tracks(float* out, std::size_t n) noexcept;
  // Adds k frames of every track of `st` into `bus` (k frames are readable in each of its rings, or the
  // track is skipped) with their mix controls.
  void mix_set(PlaySet& st, float* bus, std::size_t k, bool any_solo) noexcept;
  // Makes the waiting cross-fade set current once the position has reached its start frame.
  void take_next() noexcept;
  // Frames to drop from the front of `next`'s rings so that its sum over tracks best matches the
  // leaving set's in phase; 0 when either holds too little.
  std::size_t phase_lag(const PlaySet& leaving, const PlaySet& next) noexcept;
  void take_orders() noexcept;
  void apply(const MixerOrder& o) noexcept;
  void publish_transport() noexcept;
  void retire(PlaySet* s) noexcept;

  // Set at construction.
  const uint32_t rate_;
  const uint32_t ramp_length_;
  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<MixerOrderRing> orders_;
  std::shared_ptr<PlaySetRing> returns_;
  std::shared_ptr<SpscRing<float>> tap_;
  std::shared_ptr<SpscRing<float>> monitor_;

  // Device thread only.
  dsp::Metronome metronome_;
  dsp::MetronomeSettings metronome_settings_;  // the newest given, for the running clicks and next start
  float metronome_volume_ = 1.0f;
  dsp::MasterChain chain_;
  std::vector<float> clicks_;       // one pass of clicks
  std::vector<float> click_delay_;  // 2 x L, lines the clicks up with the chain's look-ahead
  std::size_t click_delay_index_ = 0;
  std::vector<float> track_scratch_;  // one track's samples of a pass
  PlaySet* current_ = nullptr;
  PlaySet* next_ = nullptr;      // a cross-fade waiting for its start frame
  PlaySet* fading_ = nullptr;    // the set a cross-fade is leaving, mixed under current_ until it ends
  dsp::Ramp xfade_;              // 0 -> 1 over the cross-fade: how far it has gone
  std::vector<float> fade_bus_;  // fading_'s tracks of one pass
  std::vector<float> align_old_, align_new_;  // mono sums for phase_lag
  uint32_t align_window_ = 1;                 // frames compared, and the largest lag tried
  uint32_t xfade_length_ = 1;
  std::array<PlaySet*, kReturnRingSlots> held_{};  // replaced play sets the full return ring refused
  std::size_t held_count_ = 0;
  dsp::Ramp volume_ramp_;
  dsp::Ramp fade_ramp_;
  dsp::Ramp monitor_ramp_;
  uint64_t tail_frames_ = 0;
  // The transport, as the orders and the material left it; published in EngineShared.
  uint64_t position_ = 0;
  uint64_t generation_ = 0;  // of the last transport order applied
  bool playing_ = false;
  bool metronome_on_ = false;
  bool count_in_start_ = false;  // armed: the transport starts where the count-in ends
  bool stop_after_count_in_ = false;
  bool count_in_done_ = false;
  bool unpublished_ = true;  // nothing published yet: the first pass publishes everything
  uint64_t mastering_version_ = 0;
  uint64_t metronome_version_ = 0;
};

}  // namespace zv::audio
