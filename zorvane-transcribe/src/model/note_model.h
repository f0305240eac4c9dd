// The stored note model: the embedded graph planned for one window of mono samples at 22,050 Hz,
// with its three outputs told apart by shape and by which head feeds which.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-transcribe/src/graph/graph.h"

namespace zv::transcribe {

class NoteModel {
 public:
  static constexpr int64_t kWindowSamples = 43844;
  static constexpr int64_t kFrames = 172;
  static constexpr int64_t kKeys = 88;
  static constexpr int64_t kContourBins = 264;

  // The embedded model.
  static GraphResult<NoteModel> load();
  // Another copy of the same kind of graph (tests feed altered descriptions through it).
  static GraphResult<NoteModel> load_from(std::string_view model_json, std::span<const uint8_t> weights);

  // Views of the model's own buffers, valid until the next run.
  struct Output {
    std::span<const float> onset;    // [kFrames][kKeys]
    std::span<const float> note;     // [kFrames][kKeys]
    std::span<const float> contour;  // [kFrames][kContourBins]
  };
  // window: kWindowSamples samples, read in place. One thread at a time; the first run sizes the
  // buffers that the next ones reuse.
  GraphResult<Output> run(std::span<const float> window);

  // Bytes the model's runs keep for their values once the first run has sized them.
  size_t arena_bytes() const { return graph_.arena_bytes(); }

  // The graph's output node behind each role.
  const std::string& onset_output() const { return graph_.outputs()[onset_]; }
  const std::string& note_output() const { return graph_.outputs()[note_]; }
  const std::string& contour_output() const { return graph_.outputs()[contour_]; }

 private:
  explicit NoteModel(Graph g) : graph_(std::move(g)) {}
  Graph graph_;
  size_t onset_ = 0, note_ = 0, contour_ = 0;
};

// The note model's license text (Apache-2.0), for the program's notices.
std::string_view note_model_license();

}  // namespace zv::transcribe
