// The model run's windows over a signal that may still be arriving: window j takes 43,844 samples from
// signal sample j × 36,352 − 3,840 (zeros before the signal and past its end) and keeps its model frames
// 15 to 156, so the kept rows of consecutive windows follow each other with no gap or overlap. A window
// whose samples have all arrived can run at once, after which the samples before the next window are
// let go: a signal fed in pieces is never held whole. One owner thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zorvane-base/src/result/result.h"
#include "zorvane-transcribe/src/model/note_model.h"
#include "zorvane-transcribe/src/run/transcribe_error.h"

namespace zv::transcribe {

// Called before each window with the fraction of windows done; false stops the run.
using TranscribeProgress = std::function<bool(double)>;
// Receives the kept rows of each window in frame order: `rows` rows of 88 note and onset activations.
using TranscribeRows =
    std::function<void(std::span<const float> notes, std::span<const float> onsets, size_t rows)>;

class ModelWindows {
 public:
  static constexpr uint64_t kMinSamples = 1024;

  ModelWindows() = default;
  explicit ModelWindows(std::vector<float> signal);  // a whole signal, held as given

  // The next samples of the signal.
  void append(std::span<const float> samples);
  // Runs every window whose samples have all arrived: never the last window, so all its rows lie within
  // the signal's whole frames. Before each: progress with its index over expected_windows, when known.
  Result<void, TranscribeError> run_ready(const TranscribeRows& rows, const TranscribeProgress& progress,
                                          std::optional<size_t> expected_windows);
  // The end of the signal: the windows not run yet, progress before each with its index over the
  // window count, rows cut to the signal's whole frames. Under 1,024 samples nothing runs: no model,
  // no callback, no rows.
  Result<void, TranscribeError> finish(const TranscribeRows& rows, const TranscribeProgress& progress);

  uint64_t received() const { return received_; }
  // Enough samples for a run: at least 1,024.
  bool enough() const { return received_ >= kMinSamples; }
  // Samples held for the windows to come.
  size_t held() const { return held_.size(); }

 private:
  Result<void, TranscribeError> load_model();  // once per run, before its first window
  Result<void, TranscribeError> run_window(size_t j, size_t frames, const TranscribeRows& rows);

  std::optional<NoteModel> model_;  // loaded before the first window
  std::vector<float> held_;         // the signal from sample held_from_ on
  uint64_t held_from_ = 0;
  uint64_t received_ = 0;
  size_t next_ = 0;  // the next window to run
  std::vector<float> window_;
};

// Windows of a signal of `samples` samples (at least one).
size_t transcribe_window_count(uint64_t samples);

}  // namespace zv::transcribe
