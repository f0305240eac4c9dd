// The note model's files, embedded in the program at build time (nothing is read from disk at run
// time): the graph's JSON description, its weights, and the license text the notices show.
#pragma once

#include <cstddef>

namespace zv::transcribe {

// Each array holds its file's bytes followed by one zero byte that the size does not count.
extern const unsigned char kNoteModelJson[];
extern const std::size_t kNoteModelJsonSize;
extern const unsigned char kNoteModelWeights[];
extern const std::size_t kNoteModelWeightsSize;
extern const unsigned char kNoteModelLicense[];
extern const std::size_t kNoteModelLicenseSize;

}  // namespace zv::transcribe
