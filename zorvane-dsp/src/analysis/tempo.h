// Tempo from an onset envelope: autocorrelation of the novelty curve scored over four multiples of each
// candidate lag under a log-tempo prior centred on 120 BPM, then refined at a multiple of the lag.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace zv::dsp {

// The envelope minus its local mean over about one second, floored at 0. Same length as `onsets`.
std::vector<double> onset_novelty(std::span<const float> onsets, double frames_per_second);

// BPM rounded to 0.1, or absent for too short an envelope, near silence or a weak periodicity (best score
// at or below 0, or under `min_peak_ratio` times the mean score).
std::optional<double> tempo_estimate(std::span<const float> onsets, double frames_per_second,
                                     double min_peak_ratio);

}  // namespace zv::dsp
