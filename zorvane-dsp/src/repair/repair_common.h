// Small shared pieces of the repair stages: the stereo frame they pass, the error they report, the range
// of sample rates they serve and the analysis size and window every short-time stage uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorvane-base/src/result/result.h"

namespace zv::dsp {

struct RepairFrame {
  float l = 0.0f;
  float r = 0.0f;
};

// Failure record of the repair stages; `code` is a complete message code ("audio.unsupported").
struct RepairError {
  std::string code;
  std::string detail;
};

template <typename T>
using RepairResult = zv::Result<T, RepairError>;

// Buffers of the repair stages grow with the rate (the click repairer's interpolation matrix with its
// square), and rates come from files: anything outside this range is refused instead of exhausting memory.
inline constexpr uint32_t kRepairMinRate = 1000;
inline constexpr uint32_t kRepairMaxRate = 384000;

// "audio.unsupported" for a rate outside the served range, Ok otherwise.
zv::Result<void, RepairError> repair_check_rate(uint32_t fs);

// Transform size of the listener and the denoiser, and block size of the click repairer.
inline size_t repair_analysis_size(uint32_t fs) {
  return fs <= 50000 ? 2048 : 4096;
}

// Periodic Hann window 0.5 - 0.5 cos(2 pi i / n), computed in double and stored as float.
std::vector<float> repair_periodic_hann(size_t n);

}  // namespace zv::dsp
