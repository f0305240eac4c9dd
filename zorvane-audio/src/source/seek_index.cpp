/*
 * Keeps a bounded list of packet positions and finds the last one at or before a frame by binary
 * search. note() lets in only points that rise in both frame and file offset, so the list stays
 * sorted without a sort, which at_or_before() relies on.
 */
#include "zorvane-audio/src/source/seek_index.h"

#include <algorithm>
#include <limits>

namespace zv::audio::detail {

SeekIndex::SeekIndex(std::int64_t spacing) : spacing_(spacing) {}

void SeekIndex::note(const Point& p) {
  const std::int64_t pos = p.pos, frame = p.frame;
  if (spacing_ <= 0 || pos < 0) return;
  const std::int64_t after = points_.empty() ? 0 : points_.back().frame;
  if (after > std::numeric_limits<std::int64_t>::max() - spacing_ || frame < after + spacing_) return;
  if (!points_.empty() && pos <= points_.back().pos) return;
  if (points_.size() == kMaxPoints) {
    // Every second point goes: those left lie the doubled spacing apart, the first one past the start.
    std::size_t kept = 0;
    for (std::size_t i = 1; i < points_.size(); i += 2) points_[kept++] = points_[i];
    points_.resize(kept);
    spacing_ = spacing_ > std::numeric_limits<std::int64_t>::max() / 2 ? spacing_ : spacing_ * 2;
    // The last point survives the thinning, as kMaxPoints is even. With the spacing gone from 100
    // to 200, a packet 150 past it no longer qualifies.
    if (frame < points_.back().frame + spacing_) return;
  }
  points_.push_back(p);
}

std::optional<SeekIndex::Point> SeekIndex::at_or_before(std::int64_t frame) const {
  const auto it = std::upper_bound(points_.begin(), points_.end(), frame,
                                   [](std::int64_t f, const Point& p) { return f < p.frame; });
  if (it == points_.begin()) return std::nullopt;
  return *(it - 1);
}

}  // namespace zv::audio::detail
