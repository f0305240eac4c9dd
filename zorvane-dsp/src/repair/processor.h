// The repairing pass: click repair, crackle repair, hum notches, rumble high-pass and spectral noise and
// hiss reduction in that order, with a dry path delayed and phase-shifted like the stages so that dry
// minus repaired is exactly what the stages took out. Output frame i belongs to input frame i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorvane-dsp/src/master/biquad.h"
#include "zorvane-dsp/src/repair/click_repairer.h"
#include "zorvane-dsp/src/repair/repair_common.h"
#include "zorvane-dsp/src/repair/spectral_denoiser.h"

namespace zv::dsp {

// Resolved stage settings.
struct RepairStages {
  bool humOn = false;
  float mainsHz = 50.0f;
  uint64_t harmonics = 1;        // highest harmonic notched; 0 counts as 1
  std::optional<float> clicks;   // sensitivity 0..1, absent when the click stage is off
  std::optional<float> crackle;  // sensitivity 0..1, absent when the crackle stage is off
  bool rumbleOn = false;
  float cutoffHz = 80.0f;
  float noiseReductionDb = 0.0f;  // 0 when noise reduction is off
  float hissReductionDb = 0.0f;   // 0 when hiss reduction is off
  float fromHz = 6000.0f;
  float noiseSensitivity = 0.5f;
};

struct RepairProcessorStats {
  std::optional<float> removedDb;  // removed against dry, absent when the dry stream is silent
  uint64_t clicks = 0;
  uint64_t crackle = 0;
};

class RepairProcessor;

// `profile` is the listener's noise profile (possibly empty, which leaves the spectral stage out).
// Refuses rates outside the served range with "audio.unsupported".
RepairResult<RepairProcessor> repair_processor_new(uint32_t fs, const RepairStages& stages,
                                                   std::span<const float> profile);

// Interleaved stereo input of any length (a trailing odd sample is ignored); appends interleaved stereo
// frames to both outputs.
void repair_processor_process(RepairProcessor& rp, std::span<const float> input, std::vector<float>& repaired,
                              std::vector<float>& removed);

// Drains the latency; afterwards both outputs hold exactly as many frames as were input.
void repair_processor_flush(RepairProcessor& rp, std::vector<float>& repaired, std::vector<float>& removed);

RepairProcessorStats repair_processor_finish(const RepairProcessor& rp);

class RepairProcessor {
 public:
  uint64_t latency() const { return latency_; }
  size_t notch_count() const { return notches_.size(); }
  bool has_spectral() const { return spectral_.has_value(); }
  bool has_rumble() const { return !rumble_.empty(); }

 private:
  friend RepairResult<RepairProcessor> repair_processor_new(uint32_t, const RepairStages&,
                                                            std::span<const float>);
  friend void repair_processor_process(RepairProcessor&, std::span<const float>, std::vector<float>&,
                                       std::vector<float>&);
  friend void repair_processor_flush(RepairProcessor&, std::vector<float>&, std::vector<float>&);
  friend RepairProcessorStats repair_processor_finish(const RepairProcessor&);
  RepairProcessor() = default;
  void frame(float l, float r, std::vector<float>& repaired, std::vector<float>& removed);

  std::optional<ClickRepairer> clicks_, crackle_;
  std::vector<Biquad> notches_;
  std::vector<Biquad> rumble_;
  std::optional<SpectralDenoiser> spectral_;
  std::vector<Biquad> dry_allpass_;
  std::vector<RepairFrame> dry_queue_;  // ring of latency_ frames
  size_t dry_head_ = 0;
  uint64_t latency_ = 0;
  uint64_t skip_ = 0;
  uint64_t flush_count_ = 0;
  double dry_energy_ = 0.0;
  double removed_energy_ = 0.0;
};

}  // namespace zv::dsp
