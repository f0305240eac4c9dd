// The model run over a whole signal: the resampled signal cut into overlapping windows, the stored note
// model run on each, the kept middle frames of every window stitched in frame order and the notes read
// off them. Runs on the calling thread; pause and cancel reach it only through the progress callback.
// The note job feeds its blocks through transcribe_stream instead, which holds no whole signal.
#pragma once

#include <vector>

#include "zorvane-base/src/result/result.h"
#include "zorvane-transcribe/src/notes/note_event.h"
#include "zorvane-transcribe/src/run/model_windows.h"
#include "zorvane-transcribe/src/run/resampler.h"
#include "zorvane-transcribe/src/run/transcribe_error.h"

namespace zv::transcribe {

// progress: called with the fraction of windows done before each window (the only cancel point:
// answer false to stop), then once with 1.0 at the end, whose answer is ignored. An empty callback never
// stops. Under 1,024 resampled samples: no notes, no model load, no callback.
zv::Result<std::vector<NoteEvent>, TranscribeError> transcribe_run_model(TranscribeResampler resampler,
                                                                         const TranscribeProgress& progress);

// The stitched activations of a run, before note extraction (rows of 88 keys, one row a frame).
struct TranscribeActivations {
  std::vector<float> notes;
  std::vector<float> onsets;
  size_t rows = 0;
};
zv::Result<TranscribeActivations, TranscribeError> transcribe_activations(const std::vector<float>& signal,
                                                                          const TranscribeProgress& progress);

}  // namespace zv::transcribe
