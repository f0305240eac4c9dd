#include "zorvane-audio/src/source/seek_index.h"

#include <algorithm>
#include <limits>

namespace zv::audio::detail {

SeekIndex::SeekIndex(std::int64_t origin, std::int64_t spacing) : origin_(origin), spacing_(spacing) {}

void SeekIndex::note(std::int64_t pos, std::int64_t ts) {
  if (spacing_ <= 0 || pos < 0) return;
  const std::int64_t after = points_.empty() ? origin_ : points_.back().ts;
  if (after > std::numeric_limits<std::int64_t>::max() - spacing_ || ts < after + spacing_) return;
  if (!points_.empty() && pos <= points_.back().pos) return;
  if (points_.size() == kMaxPoints) {
    // Every second point goes: those left lie the doubled spacing apart, the first one past the origin.
    std::size_t kept = 0;
    for (std::size_t i = 1; i < points_.size(); i += 2) points_[kept++] = points_[i];
    points_.resize(kept);
    spacing_ = spacing_ > std::numeric_limits<std::int64_t>::max() / 2 ? spacing_ : spacing_ * 2;
    if (ts < points_.back().ts + spacing_) return;
  }
  points_.push_back({pos, ts});
}

std::optional<SeekIndex::Point> SeekIndex::at_or_before(std::int64_t ts) const {
  const auto it = std::upper_bound(points_.begin(), points_.end(), ts,
                                   [](std::int64_t t, const Point& p) { return t < p.ts; });
  if (it == points_.begin()) return std::nullopt;
  return *(it - 1);
}

}  // namespace zv::audio::detail
