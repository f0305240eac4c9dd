#include "zorvane-transcribe/src/run/model_windows.h"

#include <algorithm>

#include "zorvane-transcribe/src/notes/extract_notes.h"

namespace zv::transcribe {
namespace {

constexpr uint64_t kFrameSamples = 256;
constexpr uint64_t kHop = 36352;     // 142 frames
constexpr uint64_t kLeftPad = 3840;  // 15 frames of zeros before the signal
constexpr size_t kFirstKept = 15;    // model frames 15..156 of each window are kept
constexpr size_t kKeptFrames = 142;
constexpr uint64_t kWindow = NoteModel::kWindowSamples;

// One past the last signal sample window j reads.
uint64_t window_end(size_t j) {
  return j * kHop + kWindow - kLeftPad;
}

}  // namespace

size_t transcribe_window_count(uint64_t samples) {
  const uint64_t frames = samples / kFrameSamples;
  return std::max<size_t>(1, (frames + kKeptFrames - 1) / kKeptFrames);
}

ModelWindows::ModelWindows(std::vector<float> signal) : held_(std::move(signal)), received_(held_.size()) {}

void ModelWindows::append(std::span<const float> samples) {
  held_.insert(held_.end(), samples.begin(), samples.end());
  received_ += samples.size();
}

Result<void, TranscribeError> ModelWindows::run_ready(const TranscribeRows& rows,
                                                      const TranscribeProgress& progress,
                                                      std::optional<size_t> expected_windows) {
  // A window that ends within the signal is followed by at least one more, and its 142 rows all lie
  // within the signal's whole frames: 36,352 j + 40,004 samples hold 142 j + 156 frames.
  while (received_ >= window_end(next_)) {
    ZV_TRY(load_model());
    if (progress && expected_windows) {
      // An estimate that fell short never reports the run as done.
      const size_t of = std::max(*expected_windows, next_ + 1);
      if (!progress(static_cast<double>(next_) / static_cast<double>(of)))
        return Err{TranscribeError::cancelled()};
    }
    ZV_TRY(run_window(next_, SIZE_MAX, rows));
    ++next_;
    const uint64_t from = next_ * kHop - kLeftPad;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from - held_from_));
    held_from_ = from;
  }
  return Ok{};
}

Result<void, TranscribeError> ModelWindows::finish(const TranscribeRows& rows,
                                                   const TranscribeProgress& progress) {
  if (!enough()) return Ok{};
  const size_t frames = static_cast<size_t>(received_ / kFrameSamples);
  const size_t windows = transcribe_window_count(received_);
  for (; next_ < windows; ++next_) {
    ZV_TRY(load_model());
    if (progress && !progress(static_cast<double>(next_) / static_cast<double>(windows)))
      return Err{TranscribeError::cancelled()};
    ZV_TRY(run_window(next_, frames, rows));
  }
  return Ok{};
}

Result<void, TranscribeError> ModelWindows::load_model() {
  if (model_) return Ok{};
  auto model = NoteModel::load();
  if (!model.ok()) return Err{TranscribeError::failed(std::move(model).error())};
  model_.emplace(std::move(model).value());
  return Ok{};
}

Result<void, TranscribeError> ModelWindows::run_window(size_t j, size_t frames, const TranscribeRows& rows) {
  // What lies before the signal or past what has arrived is zero.
  window_.assign(kWindow, 0.0f);
  const uint64_t first = j * kHop;  // in padded samples, the signal's first at kLeftPad
  const uint64_t lead = first < kLeftPad ? kLeftPad - first : 0;
  const uint64_t from = first + lead - kLeftPad;
  const uint64_t end = std::min(from + (kWindow - lead), held_from_ + held_.size());
  if (end > from)
    std::copy(held_.begin() + static_cast<std::ptrdiff_t>(from - held_from_),
              held_.begin() + static_cast<std::ptrdiff_t>(end - held_from_),
              window_.begin() + static_cast<std::ptrdiff_t>(lead));
  auto out = model_->run(window_);
  if (!out.ok()) return Err{TranscribeError::failed(std::move(out).error())};
  const size_t first_row = j * kKeptFrames;
  const size_t count = frames > first_row ? std::min(kKeptFrames, frames - first_row) : 0;
  if (count)
    rows(out->note.subspan(kFirstKept * kNoteKeys, count * kNoteKeys),
         out->onset.subspan(kFirstKept * kNoteKeys, count * kNoteKeys), count);
  return Ok{};
}

}  // namespace zv::transcribe
