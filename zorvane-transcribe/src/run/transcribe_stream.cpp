/*
 * Chains the resampler, the model windows and the note extractor so that notes build up while
 * blocks arrive. Each push moves its resampled samples into the windows and runs those that are
 * ready; finishing runs the rest and takes the notes from the extractor.
 */
#include "zorvane-transcribe/src/run/transcribe_stream.h"

#include <cmath>

namespace zv::transcribe {
namespace {

// Holds a reference to the extractor, so it is built anew for each call and must not outlive the
// stream, which may be moved between calls.
TranscribeRows into(NoteExtractor& x) {
  return [&x](std::span<const float> notes, std::span<const float> onsets, size_t rows) {
    x.push(notes, onsets, rows);
  };
}

}  // namespace

Result<TranscribeStream, TranscribeError> transcribe_stream_new(uint32_t rate, size_t channels,
                                                                std::optional<uint64_t> frames,
                                                                TranscribeProgress progress) {
  ZV_TRY_ASSIGN(TranscribeResampler r, transcribe_resampler_new(rate, channels));
  TranscribeStream s(std::move(r), std::move(progress));
  // The resampler gives one sample for every whole interval of rate / 22,050 input frames.
  if (frames)
    s.expected_windows_ = transcribe_window_count(
        static_cast<uint64_t>(std::floor(static_cast<double>(*frames) * kModelRate / rate)));
  return s;
}

Result<void, TranscribeError> transcribe_stream_push(TranscribeStream& s,
                                                     std::span<const float> interleaved) {
  transcribe_resampler(s.resampler_, interleaved);
  s.windows_.append(s.resampler_.output());
  // Must follow the append; without it the next push would hand the same samples over again.
  s.resampler_.clear_output();
  return s.windows_.run_ready(into(s.extractor_), s.progress_, s.expected_windows_);
}

Result<std::vector<NoteEvent>, TranscribeError> transcribe_stream_finish(TranscribeStream s) {
  if (!s.windows_.enough()) return std::vector<NoteEvent>{};
  ZV_TRY(s.windows_.finish(into(s.extractor_), s.progress_));
  if (s.progress_) s.progress_(1.0);
  return std::move(s.extractor_).finish();
}

}  // namespace zv::transcribe
