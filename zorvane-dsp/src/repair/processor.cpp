/*
 * Builds the enabled stages once, then sends every frame through them and through a parallel dry
 * path. The dry path gets the same phase shift as the rumble filter and the summed latency of the
 * block-based stages, so subtracting the two isolates what was removed. The first frames out are
 * dropped until real input emerges, and flushing pushes in as many zero frames to recover the
 * tail. Statistics should be read after the flush to cover the whole input.
 */
#include "zorvane-dsp/src/repair/processor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zorvane-dsp/src/repair/sections.h"

namespace zv::dsp {

RepairResult<RepairProcessor> repair_processor_new(uint32_t fs, const RepairStages& st,
                                                   std::span<const float> profile) {
  auto rate = repair_check_rate(fs);
  if (!rate.ok()) return zv::Err{std::move(rate).error()};
  RepairProcessor rp;
  if (st.clicks) {
    // Higher sensitivity lowers the threshold: 0 gives 12, 0.5 gives 8 and 1 gives 4 local scales.
    // The crackle stage below goes from 8 down to 3 and accepts only much shorter runs.
    auto cr = click_repairer_new(fs, 12.0f - 8.0f * std::clamp(*st.clicks, 0.0f, 1.0f), 2.5f);
    if (!cr.ok()) return zv::Err{std::move(cr).error()};
    rp.clicks_.emplace(std::move(cr).value());
  }
  if (st.crackle) {
    auto cr = click_repairer_new(fs, 8.0f - 5.0f * std::clamp(*st.crackle, 0.0f, 1.0f), 0.5f);
    if (!cr.ok()) return zv::Err{std::move(cr).error()};
    rp.crackle_.emplace(std::move(cr).value());
  }
  const double rate_hz = fs;
  if (st.humOn) rp.notches_ = hum_notch_bank(st.mainsHz, rate_hz, std::max<uint64_t>(st.harmonics, 1));
  if (st.rumbleOn) {
    const double fc = std::clamp(st.cutoffHz, 10.0f, 500.0f);
    Biquad hp;
    biquad_design(hp, fc, 0.0, 0.70710677f, BandKind::LowCut, rate_hz);
    rp.rumble_ = {hp, hp};
    // The Linkwitz-Riley low and high parts sum to this all-pass, so dry minus high-passed is the rumble.
    const double w = 2.0 * std::numbers::pi * fc / rate_hz;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    Biquad ap;
    // Numerator and denominator mirror each other (b0 = a2, b1 = a1, b2 = 1), so the gain is 1 at
    // every frequency and only the phase changes.
    ap.b0 = ap.a2 = (1.0 - alpha) / (1.0 + alpha);
    ap.b1 = ap.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
    ap.b2 = 1.0;
    rp.dry_allpass_ = {ap};
  }
  if (!profile.empty() && (st.noiseReductionDb > 0.0f || st.hissReductionDb > 0.0f)) {
    auto sd = spectral_denoiser_new(fs, st.noiseReductionDb, st.hissReductionDb, st.fromHz,
                                    st.noiseSensitivity, profile);
    if (!sd.ok()) return zv::Err{std::move(sd).error()};
    rp.spectral_.emplace(std::move(sd).value());
  }
  // The biquad stages answer within the same frame and add nothing here. The dry queue, the skip
  // and the flush must all use this one sum, or dry and repaired would no longer line up.
  uint64_t k = 0;
  if (rp.clicks_) k += rp.clicks_->latency();
  if (rp.crackle_) k += rp.crackle_->latency();
  if (rp.spectral_) k += rp.spectral_->latency();
  rp.latency_ = k;
  rp.dry_queue_.assign(k, RepairFrame{});
  rp.skip_ = k;
  rp.flush_count_ = k;
  return rp;
}

void RepairProcessor::frame(float l, float r, std::vector<float>& repaired, std::vector<float>& removed) {
  RepairFrame w{l, r};
  // Clicks are repaired before the recursive filters, which would smear an impulse over many
  // samples.
  if (clicks_) w = click_repairer_process(*clicks_, w.l, w.r);
  if (crackle_) w = click_repairer_process(*crackle_, w.l, w.r);
  sections_run(notches_, w.l, w.r);
  sections_run(rumble_, w.l, w.r);
  if (spectral_) w = spectral_denoiser_process(*spectral_, w.l, w.r);

  RepairFrame d{l, r};
  sections_run(dry_allpass_, d.l, d.r);
  if (!dry_queue_.empty()) {
    // The swap stores the newest dry frame and takes out the one stored a full ring earlier,
    // latency_ frames ago.
    std::swap(d, dry_queue_[dry_head_]);
    dry_head_ = (dry_head_ + 1) % dry_queue_.size();
  }
  if (skip_ > 0) {
    --skip_;
    return;
  }
  const float gl = d.l - w.l, gr = d.r - w.r;
  dry_energy_ += static_cast<double>(d.l * d.l + d.r * d.r);
  removed_energy_ += static_cast<double>(gl * gl + gr * gr);
  repaired.push_back(w.l);
  repaired.push_back(w.r);
  removed.push_back(gl);
  removed.push_back(gr);
}

void repair_processor_process(RepairProcessor& rp, std::span<const float> input, std::vector<float>& repaired,
                              std::vector<float>& removed) {
  const size_t frames = input.size() / 2;
  for (size_t i = 0; i < frames; ++i) rp.frame(input[2 * i], input[2 * i + 1], repaired, removed);
}

void repair_processor_flush(RepairProcessor& rp, std::vector<float>& repaired, std::vector<float>& removed) {
  for (uint64_t i = 0; i < rp.flush_count_; ++i) rp.frame(0.0f, 0.0f, repaired, removed);
  // A second flush then adds no frames.
  rp.flush_count_ = 0;
}

RepairProcessorStats repair_processor_finish(const RepairProcessor& rp) {
  RepairProcessorStats st;
  // Power ratio in decibels: removing a hundredth of the dry energy reads -20 dB, and removing
  // nothing stops at -150 dB instead of minus infinity.
  if (rp.dry_energy_ > 1e-12) {
    st.removedDb =
        static_cast<float>(10.0 * std::log10(std::fmax(rp.removed_energy_ / rp.dry_energy_, 1e-15)));
  }
  st.clicks = rp.clicks_ ? rp.clicks_->repaired_runs() : 0;
  st.crackle = rp.crackle_ ? rp.crackle_->repaired_runs() : 0;
  return st;
}

}  // namespace zv::dsp
