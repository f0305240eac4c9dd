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
    // Window j starts at padded sample j * hop, that is at signal sample j * hop - left pad; what lies
    // before the signal or past its end is zero.
    const size_t lead = j * kHop < kLeftPad ? kLeftPad - j * kHop : 0;
    const size_t from = j * kHop + lead - kLeftPad;
    const size_t count = std::min(kWindow - lead, n > from ? n - from : 0);
    std::fill_n(window.begin(), lead, 0.0f);
    if (count) std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(from), count, window.begin() + lead);
    std::fill(window.begin() + static_cast<std::ptrdiff_t>(lead + count), window.end(), 0.0f);
    auto out = model->run(window);
    if (!out.ok()) return Err{TranscribeError::failed(std::move(out).error())};
    const auto rows_from = [&](std::span<const float> m) {
      return m.subspan(kFirstKept * kNoteKeys, kKeptFrames * kNoteKeys);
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
