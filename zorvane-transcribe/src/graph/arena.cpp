#include "zorvane-transcribe/src/graph/arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace zv::transcribe {
namespace {

constexpr size_t kAlign = 64;

size_t rounded(size_t bytes) {
  return (std::max<size_t>(bytes, 1) + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

void Arena::Free::operator()(void* p) const {
  ::operator delete(p, std::align_val_t(kAlign));
}

Arena::Owned Arena::allocate(size_t bytes) {
  return Owned(::operator new(rounded(bytes), std::align_val_t(kAlign)));
}

void* Arena::take(size_t bytes) {
  if (recording_) {
    if (buffers_.empty() || buffers_.back().first != step_) loose_from_ = static_cast<int>(buffers_.size());
    buffers_.push_back({bytes, step_, step_, 0});
    loose_.push_back(allocate(bytes));
    return loose_.back().get();
  }
  if (!diverged_ && next_ < buffers_.size() && buffers_[next_].bytes == bytes &&
      buffers_[next_].first == step_)
    return static_cast<char*>(block_.get()) + buffers_[next_++].offset;
  // Shapes are fixed at load, so this is a fault of the runtime; the run still gives right values from
  // buffers of its own, and the next run records a new plan.
  diverged_ = true;
  loose_.push_back(allocate(bytes));
  return loose_.back().get();
}

void Arena::begin_run() {
  if (recording_ && !buffers_.empty()) {
    plan();
    recording_ = false;
  }
  if (diverged_) reset();
  loose_.clear();
  next_ = 0;
  step_ = 0;
}

void Arena::reset() {
  buffers_.clear();
  block_.reset();
  block_bytes_ = 0;
  recording_ = true;
  diverged_ = false;
}

int Arena::buffer_at(const void* p) const {
  if (!recording_ || !p) return -1;
  for (size_t k = static_cast<size_t>(loose_from_); k < buffers_.size(); ++k)
    if (buffers_[k].first == step_ && loose_[k].get() == p) return static_cast<int>(k);
  return -1;
}

void Arena::read_until(int buffer, int step) {
  if (recording_ && buffer >= 0 && static_cast<size_t>(buffer) < buffers_.size())
    buffers_[buffer].last = std::max(buffers_[buffer].last, step);
}

// Largest buffers first, each at the lowest offset that no buffer alive at the same time covers.
void Arena::plan() {
  std::vector<size_t> order(buffers_.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buffers_[a].bytes > buffers_[b].bytes; });
  std::vector<size_t> placed;
  std::vector<std::pair<size_t, size_t>> busy;  // [offset, end) of the placed buffers alive with this one
  block_bytes_ = 0;
  for (size_t k : order) {
    Buffer& b = buffers_[k];
    busy.clear();
    for (size_t p : placed) {
      const Buffer& o = buffers_[p];
      if (o.first <= b.last && b.first <= o.last) busy.push_back({o.offset, o.offset + rounded(o.bytes)});
    }
    std::sort(busy.begin(), busy.end());
    size_t at = 0;
    for (const auto& [from, to] : busy) {
      if (at + rounded(b.bytes) <= from) break;
      at = std::max(at, to);
    }
    b.offset = at;
    block_bytes_ = std::max(block_bytes_, at + rounded(b.bytes));
    placed.push_back(k);
  }
  block_ = allocate(block_bytes_);
}

}  // namespace zv::transcribe
