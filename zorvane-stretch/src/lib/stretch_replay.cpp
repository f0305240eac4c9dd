// The record of a one-channel pipe and its replay into another (see the header).
#include "zorvane-stretch/src/lib/stretch_replay.h"

#include <algorithm>

namespace zv::stretch {

void Replay::release() {
  valid_ = false;
  taken_ = 0;
  std::vector<Step>().swap(steps_);
  std::vector<float>().swap(input_);
}

void Replay::restart(const Tuning& t) {
  // The memory of the last record is kept: a seek restarts the record, and it grows back as far.
  steps_.clear();
  input_.clear();
  taken_ = 0;
  valid_ = true;
  add(Kind::Restart, 0, &t);
}

void Replay::add(Kind kind, std::uint64_t frames, const Tuning* t) {
  if (!valid_) return;
  // One step per call the pipe took: a caller of tiny blocks must not grow it past the input's bound.
  if (steps_.size() >= max_frames_ / 16 + 16) {
    release();
    return;
  }
  if (t != nullptr) {
    time_ratio_ = t->time_ratio;
    pitch_scale_ = t->pitch_scale;
  }
  steps_.push_back({kind, frames, time_ratio_, pitch_scale_});
}

void Replay::drop_output(std::uint64_t frames) {
  add(Kind::DropOutput, frames, nullptr);
}

void Replay::feed(const float* input, std::size_t frames, std::uint32_t stride) {
  if (!valid_) return;
  if (input_.size() + frames > max_frames_) {
    release();  // too long to replay at a takeover
    return;
  }
  add(Kind::Feed, frames, nullptr);
  if (!valid_) return;
  for (std::size_t i = 0; i < frames; ++i) input_.push_back(input ? input[i * stride] : 0.0f);
}

void Replay::set_time_ratio(const Tuning& t) {
  add(Kind::TimeRatio, 0, &t);
}

void Replay::configure(const Tuning& t) {
  add(Kind::Configure, 0, &t);
}

bool Replay::replay_into(Pipe& to, const Tuning& base, std::size_t holding) const {
  if (!valid_) return false;
  Tuning t = base;
  std::size_t at = 0;
  std::uint64_t skip = taken_;
  for (const Step& s : steps_) {
    t.time_ratio = s.time_ratio;
    t.pitch_scale = s.pitch_scale;
    switch (s.kind) {
      case Kind::Restart:
        to.restart(t);
        break;
      case Kind::DropOutput:
        to.drop_output(s.frames);
        break;
      case Kind::Feed:
        to.feed(input_.data() + at, static_cast<std::size_t>(s.frames), 1, t, true, true);
        at += static_cast<std::size_t>(s.frames);
        break;
      case Kind::TimeRatio:
        to.set_time_ratio(t);
        break;
      case Kind::Configure:
        to.configure(t, false);
        break;
    }
    // What was handed out goes as soon as it is there: every removal is from the front of the stream,
    // so the order of removals and additions does not change what stays.
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(skip, to.count));
    to.fifo_skip(k);
    skip -= k;
  }
  return skip == 0 && to.count == holding;
}

}  // namespace zv::stretch
