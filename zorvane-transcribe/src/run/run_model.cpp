#include "zorvane-transcribe/src/run/run_model.h"

#include <algorithm>

#include "zorvane-transcribe/src/model/note_model.h"
#include "zorvane-transcribe/src/notes/extract_notes.h"

namespace zv::transcribe {
namespace {

constexpr size_t kMinSamples = 1024;
constexpr size_t kFrameSamples = 256;
constexpr size_t kHop = 36352;     // 142 frames
constexpr size_t kLeftPad = 3840;  // 15 frames of zeros before the signal
constexpr size_t kFirstKept = 15;  // model frames 15..156 of each window are kept
constexpr size_t kKeptFrames = 142;
constexpr size_t kWindow = NoteModel::kWindowSamples;

}  // namespace

zv::Result<TranscribeActivations, TranscribeError> transcribe_activations(
    const std::vector<float>& signal, const TranscribeProgress& progress) {
  const size_t n = signal.size();
  auto model = NoteModel::load();
  if (!model.ok()) return Err{TranscribeError::failed(std::move(model).error())};

  const size_t frames = n / kFrameSamples;
  const size_t windows = std::max<size_t>(1, (frames + kKeptFrames - 1) / kKeptFrames);
  TranscribeActivations act;
  act.notes.reserve((frames + NoteModel::kFrames) * kNoteKeys);
  act.onsets.reserve((frames + NoteModel::kFrames) * kNoteKeys);
  std::vector<float> window(kWindow);
  for (size_t j = 0; j < windows; ++j) {
    if (progress && !progress(static_cast<double>(j) / static_cast<double>(windows)))
      return Err{TranscribeError::cancelled()};
    // Window j starts at padded sample j * hop, that is at signal sample j * hop - left pad.
    std::fill(window.begin(), window.end(), 0.0f);
    for (size_t p = j * kHop, k = 0; k < kWindow && p < n + kLeftPad; ++p, ++k)
      if (p >= kLeftPad) window[k] = signal[p - kLeftPad];
    auto out = model->run(window);
    if (!out.ok()) return Err{TranscribeError::failed(std::move(out).error())};
    const auto rows_from = [&](const std::vector<float>& m) {
      return std::span<const float>(m).subspan(kFirstKept * kNoteKeys, kKeptFrames * kNoteKeys);
    };
    const auto note_rows = rows_from(out->note), onset_rows = rows_from(out->onset);
    act.notes.insert(act.notes.end(), note_rows.begin(), note_rows.end());
    act.onsets.insert(act.onsets.end(), onset_rows.begin(), onset_rows.end());
  }
  act.notes.resize(frames * kNoteKeys);
  act.onsets.resize(frames * kNoteKeys);
  act.rows = frames;
  return act;
}

zv::Result<std::vector<NoteEvent>, TranscribeError> transcribe_run_model(TranscribeResampler resampler,
                                                                         const TranscribeProgress& progress) {
  const std::vector<float> signal = std::move(resampler).take_output();
  if (signal.size() < kMinSamples) return std::vector<NoteEvent>{};
  ZV_TRY_ASSIGN(TranscribeActivations act, transcribe_activations(signal, progress));
  if (progress) progress(1.0);
  return transcribe_extract_notes(act.notes, act.rows, act.onsets, act.rows);
}

}  // namespace zv::transcribe
