/*
 * Measures a recording in one pass without changing it. Each frame first feeds resonators tuned to
 * the mains harmonics and their neighbours, then passes the optional notches into a sliding buffer
 * that is transformed every quarter window. Spectral power goes either into plain sums over the
 * marked range or, without one, into a level histogram per bin. The finishing call takes medians
 * of the hum readings and turns the sums or histograms into the noise profile, so it must come
 * after the last push.
 */
#include "zorvane-dsp/src/repair/listener.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "zorvane-dsp/src/lib/numeric.h"
#include "zorvane-dsp/src/repair/repair_common.h"
#include "zorvane-dsp/src/repair/sections.h"

namespace zv::dsp {

namespace {

constexpr double kMainsHz[2] = {50.0, 60.0};
constexpr double kProbeOffset[3] = {0.0, -5.0, 5.0};

// Takes a copy because nth_element reorders it. Four values yield the third smallest; an empty
// list yields minus infinity, so a mains group with no reading can neither signal hum nor win the
// comparison.
float upper_median(std::vector<float> v) {
  if (v.empty()) return -std::numeric_limits<float>::infinity();
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end(), zv::TotalOrderLess{});
  return *mid;
}

}  // namespace

RepairListener repair_listener_new(uint32_t fs, bool hum_removal,
                                   std::optional<std::pair<uint64_t, uint64_t>> noise_sample) {
  return RepairListener(fs, hum_removal, noise_sample);
}

RepairListener::RepairListener(uint32_t fs, bool hum_removal,
                               std::optional<std::pair<uint64_t, uint64_t>> noise_sample)
    : fs_(fs),
      n_(repair_analysis_size(fs)),
      hop_(n_ / 4),
      window_(repair_periodic_hann(n_)),
      fft_(fft_new(n_)),
      buf_l_(n_, 0.0f),
      buf_r_(n_, 0.0f),
      re_(n_, 0.0f),
      im_(n_, 0.0f),
      sample_(noise_sample) {
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 4; ++h) {
      for (int d = 0; d < 3; ++d) {
        const double f = (h + 1) * kMainsHz[g] + kProbeOffset[d];
        probes_[g][h][d].c = 2.0 * std::cos(2.0 * std::numbers::pi * f / static_cast<double>(fs));
      }
    }
  }
  if (hum_removal) {
    // The mains frequency is not yet known during this pass, so both families are notched.
    notches_ = hum_notch_bank(50.0, fs, 8);
    const auto sixty = hum_notch_bank(60.0, fs, 8);
    notches_.insert(notches_.end(), sixty.begin(), sixty.end());
  }
  const size_t bins = n_ / 2 + 1;
  if (sample_) {
    sums_.assign(bins, 0.0);
  } else {
    block_acc_.assign(bins, 0.0);
    histogram_.assign(bins * kCells, 0);
  }
}

void repair_listener_push(RepairListener& ls, std::span<const float> samples) {
  const size_t frames = samples.size() / 2;
  for (size_t i = 0; i < frames; ++i) {
    float l = samples[2 * i], r = samples[2 * i + 1];
    const double x = 0.5 * static_cast<double>(l + r);
    // The probes must see the frame before the notches below remove the hum they measure.
    for (auto& group : ls.probes_) {
      for (auto& harmonic : group) {
        for (auto& res : harmonic) {
          const double s0 = res.c * res.s1 + x - res.s2;
          res.s2 = res.s1;
          res.s1 = s0;
        }
      }
    }
    // One second holds whole cycles of every probe frequency, so a steady 50 Hz tone does not leak
    // into the probes at 45 and 55 Hz.
    if (++ls.hum_count_ == ls.fs_) {
      ls.hum_count_ = 0;
      ls.hum_measure();
    }
    sections_run(ls.notches_, l, r);
    ls.buf_l_[ls.n_ - ls.hop_ + ls.pos_] = l;
    ls.buf_r_[ls.n_ - ls.hop_ + ls.pos_] = r;
    ++ls.pos_;
    ++ls.total_;
    if (ls.pos_ == ls.hop_) {
      ls.pos_ = 0;
      ls.analysis_frame();
      std::memmove(ls.buf_l_.data(), ls.buf_l_.data() + ls.hop_, (ls.n_ - ls.hop_) * sizeof(float));
      std::memmove(ls.buf_r_.data(), ls.buf_r_.data() + ls.hop_, (ls.n_ - ls.hop_) * sizeof(float));
    }
  }
}

void RepairListener::hum_measure() {
  for (int g = 0; g < 2; ++g) {
    auto power = [](const Resonator& r) { return r.s1 * r.s1 + r.s2 * r.s2 - r.c * r.s1 * r.s2; };
    double target = 0.0;
    for (const auto& h : probes_[g]) target += power(h[0]);
    if (target > 1e-12) {
      double side = 0.0;
      // Averaging the two neighbours makes an even background read 0 dB; a target four times the
      // side power reads about 6.02 dB, just over the detection limit.
      for (const auto& h : probes_[g]) side += (power(h[1]) + power(h[2])) * 0.5;
      hum_db_[g].push_back(static_cast<float>(10.0 * std::log10(target / std::fmax(side, 1e-30))));
    }
    for (auto& h : probes_[g]) {
      for (auto& r : h) r.s1 = r.s2 = 0.0;
    }
  }
}

void RepairListener::analysis_frame() {
  fft_windowed_forward(fft_, window_, buf_l_, buf_r_, re_, im_);
  const size_t bins = n_ / 2 + 1;
  // Left and right share one complex transform as real and imaginary parts. Adding bin k and its
  // mirror N - k cancels the cross terms and gives twice the summed channel powers, so the factor
  // 0.25 leaves their mean. The modulo maps bin 0 onto itself instead of reading past the end.
  auto power = [&](size_t k) {
    const size_t j = (n_ - k) % n_;
    return (re_[k] * re_[k] + im_[k] * im_[k] + re_[j] * re_[j] + im_[j] * im_[j]) * 0.25f;
  };
  if (sample_) {
    // Until n_ frames have arrived the buffer still holds initial zeros, and the unsigned
    // subtraction below could wrap.
    if (total_ < n_) return;
    const uint64_t centre = total_ - n_ / 2;
    if (!(sample_->first <= centre && centre < sample_->second)) return;
    for (size_t k = 0; k < bins; ++k) sums_[k] += power(k);
    ++counted_;
    return;
  }
  for (size_t k = 0; k < bins; ++k) block_acc_[k] += power(k);
  if (++block_frames_ < 8) return;
  block_frames_ = 0;
  double sum = 0.0;
  for (double a : block_acc_) sum += a;
  const double mean = sum * 0.125 / static_cast<double>(bins);
  if (mean > 1e-12) {
    for (size_t k = 0; k < bins; ++k) {
      // Cells are half a decibel wide starting at -160 dB: a mean power of -60 dB lands in cell
      // 200.
      const double level = (10.0 * std::log10(std::fmax(block_acc_[k] * 0.125, 1e-30)) + 160.0) * 2.0;
      const uint32_t cell = std::min<uint32_t>(zv::sat_cast<uint32_t>(level), kCells - 1);
      ++histogram_[k * kCells + cell];
    }
    ++counted_;
  }
  std::fill(block_acc_.begin(), block_acc_.end(), 0.0);
}

ListenReport repair_listener_finish(RepairListener&& ls) {
  if (ls.hum_count_ > ls.fs_ / 2) ls.hum_measure();
  const float m50 = upper_median(ls.hum_db_[0]);
  const float m60 = upper_median(ls.hum_db_[1]);

  ListenReport rep;
  rep.humDetected = zv::fmax_nan(m50, m60) >= 6.0f;
  rep.mains = m60 > m50 ? 60.0f : 50.0f;
  if (ls.counted_ == 0) return rep;

  const size_t bins = ls.n_ / 2 + 1;
  rep.noiseProfile.resize(bins);
  if (ls.sample_) {
    for (size_t k = 0; k < bins; ++k) {
      rep.noiseProfile[k] = static_cast<float>(ls.sums_[k] / static_cast<double>(ls.counted_));
    }
  } else {
    // Rank of the quietest tenth: 25 counted blocks give 3, so each bin takes the cell of its
    // third quietest block. Cell 200 reads back as its centre, -59.75 dB, before the final factor
    // adds 1.8 dB.
    const uint32_t q =
        std::max<uint32_t>(1, zv::sat_cast<uint32_t>(std::ceil(0.1 * static_cast<double>(ls.counted_))));
    for (size_t k = 0; k < bins; ++k) {
      const uint32_t* cells = &ls.histogram_[k * RepairListener::kCells];
      uint64_t cumulative = 0;
      size_t c = 0;
      while (c < RepairListener::kCells) {
        cumulative += cells[c];
        if (cumulative >= q) break;
        ++c;
      }
      const double level = c < RepairListener::kCells ? (static_cast<double>(c) + 0.5) * 0.5 - 160.0 : 79.75;
      rep.noiseProfile[k] = static_cast<float>(std::pow(10.0, level / 10.0) * 1.5135612484362082);
    }
  }
  // Leaves out the first and last bins. Dividing the mean bin power by the window energy gives the
  // mean square of the signal for white noise, so a variance of 1e-6 reads -60 dB.
  double s = 0.0;
  for (size_t k = 1; k + 1 < bins; ++k) s += rep.noiseProfile[k];
  double e = 0.0;
  for (float w : ls.window_) e += static_cast<double>(w) * static_cast<double>(w);
  const double half = static_cast<double>(ls.n_ / 2 - 1);
  rep.noiseDb = static_cast<float>(10.0 * std::log10(std::fmax(s / half / e, 1e-20)));
  return rep;
}

}  // namespace zv::dsp
