/*
 * Mixes interleaved blocks to mono and turns them into output samples, where each one is the
 * overlap-weighted mean of the input interval it covers. Creation checks the arguments and centres
 * the first interval. Each push then extends the pending input, emits the intervals it completes
 * and drops input that later intervals no longer touch. Positions count mono samples from the
 * start of the stream, so an interval may straddle two blocks.
 */
#include "zorvane-transcribe/src/run/resampler.h"

#include <algorithm>
#include <cmath>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::transcribe {

zv::Result<TranscribeResampler, TranscribeError> transcribe_resampler_new(uint32_t rate, size_t channels) {
  if (rate == 0) return Err{TranscribeError::failed("fréquence d'échantillonnage nulle")};
  if (channels == 0) return Err{TranscribeError::failed("aucun canal audio")};
  TranscribeResampler r;
  r.channels_ = channels;
  r.step_ = static_cast<double>(rate) / kModelRate;
  r.position_ = r.step_ * 0.5;
  return r;
}

void transcribe_resampler(TranscribeResampler& r, std::span<const float> interleaved) {
  const size_t frames = interleaved.size() / r.channels_;
  const float count = static_cast<float>(r.channels_);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < r.channels_; ++c) sum += interleaved[f * r.channels_ + c];
    r.pending_.push_back(sum / count);
  }

  const double half = r.step_ * 0.5;
  // An interval waits until input reaches its right edge: at 44,100 Hz, five samples give two
  // outputs and the fifth stays pending.
  while (!r.pending_.empty() && r.position_ + half <= static_cast<double>(r.offset_ + r.pending_.size())) {
    const double lo = r.position_ - half, hi = r.position_ + half;
    const uint64_t first = sat_cast<uint64_t>(std::max(std::floor(lo), 0.0));
    // Sample i spans i to i + 1, so an interval ending at 2.0 stops at sample 1, while one ending
    // at 2.18 takes 0.18 of sample 2.
    const uint64_t last = sat_cast<uint64_t>(std::ceil(hi) - 1.0);
    const uint64_t begin = std::max(first, r.offset_);
    const uint64_t end = std::min<uint64_t>(last, r.offset_ + r.pending_.size() - 1);
    double sum = 0.0, total = 0.0;
    for (uint64_t i = begin; i <= end && begin <= end; ++i) {
      const double w =
          std::max(std::min(hi, static_cast<double>(i + 1)) - std::max(lo, static_cast<double>(i)), 0.0);
      sum += static_cast<double>(r.pending_[i - r.offset_]) * w;
      total += w;
    }
    r.output_.push_back(total > 0.0 ? static_cast<float>(sum / total) : 0.0f);
    r.position_ += r.step_;
  }

  // The sample under the next interval's left edge must stay, since two neighbouring intervals can
  // share it.
  const uint64_t keep = sat_cast<uint64_t>(std::max(std::floor(r.position_ - half), 0.0));
  if (keep > r.offset_) {
    const uint64_t drop = std::min<uint64_t>(keep - r.offset_, r.pending_.size());
    r.pending_.erase(r.pending_.begin(), r.pending_.begin() + static_cast<std::ptrdiff_t>(drop));
    r.offset_ += drop;
  }
}

}  // namespace zv::transcribe
