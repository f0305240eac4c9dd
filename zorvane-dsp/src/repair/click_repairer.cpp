/*
 * Collects stereo frames in per-channel buffers and, once the look-ahead is full, analyses each
 * channel in place and queues one block of repaired frames. The analysis fits an autoregressive
 * filter to the buffer, opens a run where the forward residual stands out from its local scale,
 * finds the run's end in the backward residual and interpolates the gap. Both channels share the
 * scratch vectors, so they must be analysed one after the other. The output queue starts with one
 * latency of zero frames, which fixes the delay.
 */
#include "zorvane-dsp/src/repair/click_repairer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zorvane-dsp/src/lib/numeric.h"
#include "zorvane-dsp/src/repair/ar_model.h"

namespace zv::dsp {

namespace {

// One coefficient per 1500 Hz, held within 24 to 64: 48000 Hz gives 32, 22050 Hz gives 14 and is
// raised to 24, 192000 Hz gives 128 and is cut to 64.
size_t model_order(uint32_t fs) {
  size_t p = fs / 1500;
  if (p < 25) p = 24;
  return std::min<size_t>(p, 64);
}

size_t longest_run(uint32_t fs, float ms) {
  const float frames = static_cast<float>(fs) * ms / 1000.0f;
  return std::max<size_t>(4, zv::sat_cast<uint32_t>(frames));
}

}  // namespace

RepairResult<ClickRepairer> click_repairer_new(uint32_t fs, float theta, float max_run_ms) {
  auto rate = repair_check_rate(fs);
  if (!rate.ok()) return zv::Err{std::move(rate).error()};
  // The interpolation matrix grows with the square of the run length (8 MB at the bound).
  if (longest_run(fs, max_run_ms) > kClickMaxRunFrames) {
    return zv::Err{RepairError{"audio.unsupported", "durée de réparation trop longue à cette fréquence"}};
  }
  return ClickRepairer(fs, theta, max_run_ms);
}

// Members initialise in declaration order, so order_, block_ and max_run_ must stay declared ahead
// of the sizes built from them. size_ equals margin_ + latency_: at 48000 Hz and 2.5 ms, 72 + 2240
// = 2312.
ClickRepairer::ClickRepairer(uint32_t fs, float theta, float max_run_ms)
    : theta_(theta),
      block_(repair_analysis_size(fs)),
      max_run_(longest_run(fs, max_run_ms)),
      order_(model_order(fs)),
      margin_(2 * order_ + 8),
      size_(4 * order_ + block_ + max_run_ + 16),
      latency_(block_ + max_run_ + 2 * order_ + 8),
      lsar_(order_, max_run_) {
  for (auto& c : chan_) c.assign(size_, 0.0f);
  window_.resize(size_);
  ar_symmetric_hann(window_);
  windowed_.resize(size_);
  autocorr_.resize(order_ + 1);
  filter_.resize(order_ + 1);
  lev_c_.resize(order_ + 1);
  lev_prev_.resize(order_ + 1);
  ef_.assign(size_, 0.0f);
  eb_.assign(size_, 0.0f);
  const size_t blocks = (size_ + kArScaleBlock - 1) / kArScaleBlock;
  sigma_f_.resize(blocks);
  sigma_b_.resize(blocks);
  median_scratch_.resize(kArScaleBlock);
  queue_.assign(latency_, RepairFrame{});
  q_size_ = latency_;
}

RepairFrame click_repairer_process(ClickRepairer& cr, float left, float right) {
  cr.chan_[0][cr.margin_ + cr.fill_] = left;
  cr.chan_[1][cr.margin_ + cr.fill_] = right;
  ++cr.fill_;
  const size_t cap = cr.queue_.size();
  if (cr.margin_ + cr.fill_ == cr.size_) {
    cr.analyse(cr.chan_[0]);
    cr.analyse(cr.chan_[1]);
    for (size_t i = cr.margin_; i < cr.margin_ + cr.block_; ++i) {
      cr.queue_[(cr.q_head_ + cr.q_size_) % cap] = RepairFrame{cr.chan_[0][i], cr.chan_[1][i]};
      ++cr.q_size_;
    }
    // Carries over the history and look-ahead as repaired, so a gap that ran past the block leaves
    // whole with the next one.
    for (auto& c : cr.chan_) {
      std::memmove(c.data(), c.data() + cr.block_, (cr.size_ - cr.block_) * sizeof(float));
    }
    cr.fill_ -= cr.block_;
  }
  const RepairFrame out = cr.queue_[cr.q_head_];
  cr.q_head_ = (cr.q_head_ + 1) % cap;
  --cr.q_size_;
  return out;
}

void ClickRepairer::analyse(std::vector<float>& x) {
  const size_t p = order_, F = size_, M = margin_;
  ar_autocorrelation(x, window_, windowed_, autocorr_);
  if (autocorr_[0] < 1e-12) return;
  autocorr_[0] *= 1.000000001;
  if (!ar_levinson(autocorr_, filter_, lev_c_, lev_prev_)) return;

  ar_forward_residuals(x, filter_, p, F, ef_);
  ar_backward_residuals(x, filter_, 0, F - p, eb_);
  ar_block_scales(ef_, p, F - p, sigma_f_, median_scratch_);
  ar_block_scales(eb_, p, F - p, sigma_b_, median_scratch_);

  const float half_theta = 0.5f * theta_;
  size_t n = M;
  while (n < M + block_) {
    const float t = theta_ * ar_local_scale(sigma_f_, n);
    // Negated tests: a NaN threshold or residual never starts a run.
    if (!(t > 0.0f) || !(std::fabs(ef_[n]) > t)) {
      ++n;
      continue;
    }
    const size_t s = n;
    const size_t limit = std::min(s + p + max_run_, F - p);
    bool found = false;
    size_t e = s;
    // A run opens at the full threshold but is extended at half of it, and closes after more than
    // p quiet samples.
    for (size_t m = s; m < limit; ++m) {
      if (std::fabs(eb_[m]) > half_theta * ar_local_scale(sigma_b_, m)) {
        e = m;
        found = true;
      } else if (m - (found ? e : s) > p) {
        break;
      }
    }
    // Widens the run by one sample on each side: onset 100 and end 103 give the gap 99 to 104, v =
    // 6.
    const size_t g0 = click_gap_start(s, M);
    const size_t v = e + 2 - g0;
    if (!found || v > max_run_ || e + 2 + p > F) {
      n = s + 1;
      continue;
    }
    lsar_interpolate(x, g0, v, filter_, lsar_);
    ++runs_;
    // The forward residuals up to p samples past the gap were predicted from the old values and
    // could open false runs.
    ar_forward_residuals(x, filter_, g0, e + 2 + p, ef_);
    n = e + 2;
  }
}

}  // namespace zv::dsp
