// The time-stretch processors of a reader set, one per source, made the same way for playback and for
// the offline renders (both go through the stretched reader). Control thread or job thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-audio/src/stretch/stretch_error.h"
#include "zorvane-stretch/src/lib/stretcher.h"

namespace zv::audio {

// Two channels at `rate` (at least 1 Hz), transposed by `semitones` in single precision.
inline AudioResult<Stretcher> stretcher_for_track(uint32_t rate, double semitones) {
  auto made = Stretcher::create(2, rate);
  if (!made) return stretch_failed(true);
  if (!made->set_pitch(static_cast<float>(semitones))) return stretch_failed(true);
  return std::move(*made);
}

// One per source, made the same way.
inline AudioResult<std::vector<Stretcher>> stretchers_for_tracks(std::span<const ResampledSource> sources,
                                                                 uint32_t rate, double semitones) {
  std::vector<Stretcher> out;
  out.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ZV_TRY_ASSIGN(Stretcher s, stretcher_for_track(rate, semitones));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zv::audio
