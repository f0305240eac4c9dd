// The live mixer: runs inside the output callback and produces interleaved stereo float blocks from the
// current PlaySet's track rings (gain, pan, mute, solo), the master chain, master volume and the
// transport fade, the metronome clicks and the input monitor; publishes position, peaks and counters
// through EngineShared.
//
// Real-time contract of mixer_render (device thread): no allocation or free, no lock but a try-lock of the
// mastering settings, no I/O, bounded loops. Replaced play sets go to the return ring (or wait in a fixed
// list when it is full); everything is sized by mixer_new on the control thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorvane-audio/src/callbacks/output_callback.h"
#include "zorvane-audio/src/mixer/engine_shared.h"
#include "zorvane-audio/src/mixer/play_set.h"
#include "zorvane-dsp/src/master/master_chain.h"
#include "zorvane-dsp/src/metronome/metronome.h"

namespace zv::audio {

inline constexpr std::size_t kMixerPassSamples = 8192;
inline constexpr std::size_t kPlaySetRingSlots = 8;
inline constexpr std::size_t kReturnRingSlots = 16;

class Mixer final : public OutputRenderer {
 public:
  // Control thread. Rings: the consumer end of the play-set ring and the producer end of the return ring.
  Mixer(uint32_t rate, std::shared_ptr<EngineShared> shared, std::shared_ptr<PlaySetRing> play_sets,
        std::shared_ptr<PlaySetRing> returns);
  // Control thread (with the stream): frees the current play set, the held ones and any not yet taken.
  ~Mixer() override;

  // Control thread, before the stream starts.
  void attach_tap(std::shared_ptr<SpscRing<float>> tap) { tap_ = std::move(tap); }
  void attach_monitor(std::shared_ptr<SpscRing<float>> monitor) { monitor_ = std::move(monitor); }

  // Device thread: fills out[0 .. n).
  void render(float* out, std::size_t n) noexcept override;

  uint32_t latency_frames() const noexcept { return dsp::master_chain_latency(chain_); }
  uint32_t rate() const noexcept { return rate_; }

 private:
  void mix_tracks(float* out, std::size_t n) noexcept;
  void take_play_sets() noexcept;
  void retire(PlaySet* s) noexcept;
  void refresh_mastering() noexcept;

  // Set at construction.
  const uint32_t rate_;
  const uint32_t ramp_length_;
  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<PlaySetRing> play_sets_;
  std::shared_ptr<PlaySetRing> returns_;
  std::shared_ptr<SpscRing<float>> tap_;
  std::shared_ptr<SpscRing<float>> monitor_;

  // Device thread only.
  dsp::Metronome metronome_;
  dsp::MasterChain chain_;
  std::vector<float> clicks_;       // one pass of clicks
  std::vector<float> click_delay_;  // 2 x L, lines the clicks up with the chain's look-ahead
  std::size_t click_delay_index_ = 0;
  std::vector<float> track_scratch_;  // one track's samples of a pass
  PlaySet* current_ = nullptr;
  std::array<PlaySet*, kReturnRingSlots> held_{};  // replaced play sets the full return ring refused
  std::size_t held_count_ = 0;
  dsp::Ramp volume_ramp_;
  dsp::Ramp fade_ramp_;
  dsp::Ramp monitor_ramp_;
  uint64_t metronome_generation_seen_ = 0;
  uint64_t tail_frames_ = 0;
  uint64_t mastering_version_seen_ = 0;
  bool count_in_done_ = false;
};

}  // namespace zv::audio
