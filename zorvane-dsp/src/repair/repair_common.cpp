/*
 * Refuses sample rates outside the inclusive served range, naming the rate in the message, and
 * builds the shared analysis window.
 */
#include "zorvane-dsp/src/repair/repair_common.h"

#include <cmath>
#include <numbers>

namespace zv::dsp {

zv::Result<void, RepairError> repair_check_rate(uint32_t fs) {
  if (fs < kRepairMinRate || fs > kRepairMaxRate) {
    return zv::Err{RepairError{"audio.unsupported", "fréquence d'échantillonnage non prise en charge : " +
                                                        std::to_string(fs) + " Hz"}};
  }
  return zv::Ok{};
}

std::vector<float> repair_periodic_hann(size_t n) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i) {
    // Dividing by n rather than n - 1 makes copies shifted by a quarter window sum to a constant
    // 2.
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    w[i] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  return w;
}

}  // namespace zv::dsp
