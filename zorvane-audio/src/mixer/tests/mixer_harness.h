// Drives a Mixer exactly as the output callback does, block by block, without a device: an f32 stereo
// device buffer served by the real output callback code.
#pragma once

#include <memory>
#include <vector>

#include "zorvane-audio/src/callbacks/output_callback.h"
#include "zorvane-audio/src/mixer/mixer.h"
#include "zorvane-audio/src/mixer/mixer_order.h"

namespace zv::audio::testing {

class MixerHarness {
 public:
  explicit MixerHarness(uint32_t rate = 48000, std::size_t block_frames = 256)
      : shared(engine_shared_defaults()),
        orders(std::make_shared<MixerOrderRing>(kOrderRingSlots)),
        returns(std::make_shared<PlaySetRing>(kReturnRingSlots)),
        block_(block_frames) {
    auto m = std::make_unique<Mixer>(rate, shared, orders, returns);
    mixer = m.get();
    ctx_ = std::make_unique<OutputCallbackContext>(
        std::move(m),
        OutputShared{shared, &shared->played_frames, &shared->output_latency_micros, &shared->output_clock,
                     &shared->transport_generation},
        mixer->latency_frames(), rate, 2);
  }
  ~MixerHarness() { free_play_sets(*returns); }

  // A state over tracks whose rings hold `audio[i]` (interleaved stereo); rings get `room` extra samples.
  PlaySet* make_state(const std::vector<std::vector<float>>& audio, std::size_t room = 0) {
    auto* s = new PlaySet();
    s->status = std::make_shared<StreamStatus>();
    for (const auto& a : audio) {
      TrackSlot t;
      t.ring = std::make_shared<SpscRing<float>>(a.size() + room);
      t.ring->push_some(a.data(), a.size());
      t.mix = std::make_shared<TrackMix>();
      s->tracks.push_back(std::move(t));
    }
    return s;
  }
  // Orders, as the control thread sends them. A state that does not fit is freed by its builder.
  void push(PlaySet* s) {
    if (!send(order::Position{s})) delete s;
  }
  bool play(bool on) { return send(order::Transport{on}); }
  bool unload() { return send(order::Unload{}); }
  bool metronome(bool start_playback = false, bool stop_after_count_in = false) {
    return send(order::MetronomeStart{start_playback, stop_after_count_in});
  }
  bool metronome_stop() { return send(order::MetronomeStop{}); }
  bool mastering(const dsp::Mastering& m) {
    mastering_settings_write(*shared, m);
    const uint64_t v = shared->mastering_version.load();
    return orders->push(MixerOrder{v, order::Mastering{mastering_settings_read(*shared)}});
  }
  // As the handle stores them and the control thread forwards them.
  bool metronome_settings(const dsp::MetronomeSettings& m, float volume = 1.0f) {
    metronome_settings_pack(*shared, m);
    shared->metronome_volume.store(volume);
    const uint64_t v = shared->metronome_version.fetch_add(1) + 1;
    return orders->push(MixerOrder{v, order::MetronomeSettings{metronome_settings_unpack(*shared), volume}});
  }
  bool send(MixerOrderKind what) { return orders->push(MixerOrder{++generation, what}); }

  // Renders `frames` frames in device blocks; returns the interleaved stereo output.
  std::vector<float> run(std::size_t frames) {
    std::vector<float> out(2 * frames);
    for (std::size_t done = 0; done < frames;) {
      const std::size_t f = std::min(block_, frames - done);
      output_callback_run(*ctx_, out.data() + 2 * done, 2 * f, host::SampleFormat::F32, {});
      done += f;
    }
    return out;
  }

  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<MixerOrderRing> orders;
  uint64_t generation = 0;  // of the last transport order sent
  std::shared_ptr<PlaySetRing> returns;
  Mixer* mixer = nullptr;  // owned by the callback context

 private:
  std::size_t block_;
  std::unique_ptr<OutputCallbackContext> ctx_;
};

}  // namespace zv::audio::testing
