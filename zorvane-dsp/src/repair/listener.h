// The measuring pass of a repair: Goertzel probes decide whether mains hum is present and on which
// frequency, and short-time spectra of the hum-notched signal give the noise power profile, averaged over
// a marked noise-only range or estimated from the quietest tenth of the recording.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorvane-dsp/src/lib/fft.h"
#include "zorvane-dsp/src/master/biquad.h"

namespace zv::dsp {

struct ListenReport {
  // Noise power per bin k = 0 .. N/2 (on the scale of the two-channel power), empty when nothing counted.
  std::vector<float> noiseProfile;
  // Overall noise level in dB against a full-scale amplitude of 1; absent with an empty profile.
  std::optional<float> noiseDb;
  bool humDetected = false;
  float mains = 50.0f;
};

class RepairListener;

// `hum_removal` builds the notch bank (hum is measured either way); `noise_sample` is the user's
// noise-only range [start, end) in frames.
RepairListener repair_listener_new(uint32_t fs, bool hum_removal,
                                   std::optional<std::pair<uint64_t, uint64_t>> noise_sample);

// Interleaved stereo samples of any length; a trailing odd sample is ignored.
void repair_listener_push(RepairListener& ls, std::span<const float> samples);

ListenReport repair_listener_finish(RepairListener&& ls);

class RepairListener {
 public:
  size_t analysis_size() const { return n_; }
  size_t notch_count() const { return notches_.size(); }
  size_t hum_measures(int group) const { return hum_db_[group].size(); }

 private:
  friend RepairListener repair_listener_new(uint32_t, bool, std::optional<std::pair<uint64_t, uint64_t>>);
  friend void repair_listener_push(RepairListener&, std::span<const float>);
  friend ListenReport repair_listener_finish(RepairListener&&);

  struct Resonator {
    double c = 0.0, s1 = 0.0, s2 = 0.0;
  };
  static constexpr size_t kCells = 480;

  RepairListener(uint32_t fs, bool hum_removal, std::optional<std::pair<uint64_t, uint64_t>> noise_sample);
  void hum_measure();
  void analysis_frame();

  uint32_t fs_;
  size_t n_, hop_;
  std::vector<float> window_;
  Fft fft_;
  std::vector<float> buf_l_, buf_r_, re_, im_;
  size_t pos_ = 0;
  uint64_t total_ = 0;

  // [group 50 Hz, 60 Hz][harmonic 0..3][target, -5 Hz, +5 Hz]
  std::array<std::array<std::array<Resonator, 3>, 4>, 2> probes_{};
  uint64_t hum_count_ = 0;
  std::array<std::vector<float>, 2> hum_db_;
  std::vector<Biquad> notches_;

  std::optional<std::pair<uint64_t, uint64_t>> sample_;
  std::vector<double> sums_;       // sample mode: power sum per bin
  std::vector<double> block_acc_;  // estimate mode: power of the current 8-frame block per bin
  size_t block_frames_ = 0;
  std::vector<uint32_t> histogram_;  // estimate mode: kCells per bin
  uint64_t counted_ = 0;             // frames (sample mode) or blocks (estimate mode)
};

}  // namespace zv::dsp
