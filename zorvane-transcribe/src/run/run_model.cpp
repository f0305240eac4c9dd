/*
 * Runs the windowed model over a complete signal in two ways that differ only in where the rows
 * go. One appends them to flat arrays for the caller; the other pushes them into a note extractor
 * and returns its notes. A failed or cancelled window leaves through ZV_TRY, so partial results
 * are not returned.
 */
#include "zorvane-transcribe/src/run/run_model.h"

#include "zorvane-transcribe/src/notes/extract_notes.h"

namespace zv::transcribe {

zv::Result<TranscribeActivations, TranscribeError> transcribe_activations(
    const std::vector<float>& signal, const TranscribeProgress& progress) {
  ModelWindows windows(signal);
  const size_t frames = signal.size() / 256;
  TranscribeActivations act;
  // One row per 256 samples, plus one window's frames of slack, so stitching should rarely
  // reallocate.
  act.notes.reserve((frames + NoteModel::kFrames) * kNoteKeys);
  act.onsets.reserve((frames + NoteModel::kFrames) * kNoteKeys);
  ZV_TRY(windows.finish(
      [&act](std::span<const float> notes, std::span<const float> onsets, size_t rows) {
        act.notes.insert(act.notes.end(), notes.begin(), notes.end());
        act.onsets.insert(act.onsets.end(), onsets.begin(), onsets.end());
        act.rows += rows;
      },
      progress));
  return act;
}

zv::Result<std::vector<NoteEvent>, TranscribeError> transcribe_run_model(TranscribeResampler resampler,
                                                                         const TranscribeProgress& progress) {
  ModelWindows windows(std::move(resampler).take_output());
  // Checked before finish, so a short signal returns before progress can be called.
  if (!windows.enough()) return std::vector<NoteEvent>{};
  NoteExtractor x;
  ZV_TRY(windows.finish([&x](std::span<const float> notes, std::span<const float> onsets,
                             size_t rows) { x.push(notes, onsets, rows); },
                        progress));
  if (progress) progress(1.0);
  return std::move(x).finish();
}

}  // namespace zv::transcribe
