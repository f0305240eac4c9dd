// Transcription of a signal that arrives block by block, as the library's note job decodes it: each
// block is resampled, every model window whose samples have all arrived runs at once, and its rows go
// straight to the note extraction. What it holds does not grow with the song: one window's samples,
// three rows of activations and the notes found so far. The notes are those of the whole-signal run
// (transcribe_run_model) over the same blocks. One owner thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorvane-base/src/result/result.h"
#include "zorvane-transcribe/src/notes/extract_notes.h"
#include "zorvane-transcribe/src/notes/note_event.h"
#include "zorvane-transcribe/src/run/model_windows.h"
#include "zorvane-transcribe/src/run/resampler.h"
#include "zorvane-transcribe/src/run/transcribe_error.h"

namespace zv::transcribe {

class TranscribeStream {
 public:
  // Samples held for the windows to come.
  size_t held_samples() const { return windows_.held() + resampler_.output().size(); }

 private:
  friend Result<TranscribeStream, TranscribeError> transcribe_stream_new(uint32_t, size_t,
                                                                         std::optional<uint64_t>,
                                                                         TranscribeProgress);
  friend Result<void, TranscribeError> transcribe_stream_push(TranscribeStream&, std::span<const float>);
  friend Result<std::vector<NoteEvent>, TranscribeError> transcribe_stream_finish(TranscribeStream);
  TranscribeStream(TranscribeResampler r, TranscribeProgress p)
      : resampler_(std::move(r)), progress_(std::move(p)) {}

  TranscribeResampler resampler_;
  ModelWindows windows_;
  NoteExtractor extractor_;
  TranscribeProgress progress_;
  std::optional<size_t> expected_windows_;
};

// rate, channels: those of the pushed blocks (a zero is refused). frames: the source's length in frames
// when known, for the progress of the windows run while blocks arrive. progress: called before each
// window with the fraction of windows done (false stops the run), then once with 1.0 at the end, whose
// answer is ignored; an empty callback never stops. Without a known length it is called only for the
// windows run at the end.
Result<TranscribeStream, TranscribeError> transcribe_stream_new(uint32_t rate, size_t channels,
                                                                std::optional<uint64_t> frames,
                                                                TranscribeProgress progress);

// Pushes a block of interleaved samples (a trailing partial frame is dropped) and runs the windows it
// completes. Fails when the model fails or progress answers false.
Result<void, TranscribeError> transcribe_stream_push(TranscribeStream& stream,
                                                     std::span<const float> interleaved);

// The end of the blocks: the last windows, then the notes sorted by start, then pitch. Under 1,024
// resampled samples: no notes, no model, no callback.
Result<std::vector<NoteEvent>, TranscribeError> transcribe_stream_finish(TranscribeStream stream);

}  // namespace zv::transcribe
