// Click and crackle repair: finds short impulsive defects in a stereo stream with the prediction
// residuals of an autoregressive model and rewrites the damaged samples by LSAR interpolation. Works on
// blocks with look-behind and look-ahead, so the output is the input delayed by a fixed latency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorvane-dsp/src/repair/lsar.h"
#include "zorvane-dsp/src/repair/repair_common.h"

namespace zv::dsp {

class ClickRepairer;

// First sample of the gap of a run whose onset is s, in a buffer whose history (already passed on) ends at
// m: normally one sample before the onset, but never a sample that has already left the repairer.
inline size_t click_gap_start(size_t s, size_t m) {
  return s - 1 < m ? m : s - 1;
}

// Longest run the repairer accepts to interpolate, in frames (bounds its v x v matrix).
inline constexpr size_t kClickMaxRunFrames = 1024;

// Repairer for sample rate fs, detection threshold theta (in local residual scales) and longest
// repairable run in milliseconds. Refuses ("audio.unsupported") rates outside the served range and a
// longest run above kClickMaxRunFrames at that rate.
RepairResult<ClickRepairer> click_repairer_new(uint32_t fs, float theta, float max_run_ms);

// Takes one stereo frame and returns the frame that entered latency() calls earlier, repaired.
RepairFrame click_repairer_process(ClickRepairer& cr, float left, float right);

class ClickRepairer {
 public:
  uint64_t latency() const { return latency_; }
  uint64_t repaired_runs() const { return runs_; }
  size_t block_size() const { return block_; }
  size_t max_run() const { return max_run_; }
  size_t order() const { return order_; }
  size_t history() const { return margin_; }
  size_t buffer_size() const { return size_; }

 private:
  friend RepairResult<ClickRepairer> click_repairer_new(uint32_t, float, float);
  friend RepairFrame click_repairer_process(ClickRepairer&, float, float);
  ClickRepairer(uint32_t fs, float theta, float max_run_ms);
  void analyse(std::vector<float>& x);

  float theta_;
  size_t block_;    // B
  size_t max_run_;  // Lmax
  size_t order_;    // p
  size_t margin_;   // M
  size_t size_;     // F
  uint64_t latency_;
  size_t fill_ = 0;
  uint64_t runs_ = 0;

  std::vector<float> chan_[2];
  std::vector<double> window_, windowed_, autocorr_, filter_, lev_c_, lev_prev_;
  std::vector<float> ef_, eb_, sigma_f_, sigma_b_, median_scratch_;
  LsarWorkspace lsar_;

  // Output queue: a ring of `latency_` frames that starts full of zero frames.
  std::vector<RepairFrame> queue_;
  size_t q_head_ = 0;
  size_t q_size_ = 0;
};

}  // namespace zv::dsp
