// One interleaved stereo buffer stretched to an exact length, aligned to the input's start (the loop
// export's slices). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio {

// Exactly `output_frames` stereo frames of `input` played at `speed` (clamped to 0.5..2; a speed that is
// not finite counts as 1). Input beyond what those frames need is not used; a short input is completed
// with silence. Errors: "audio.unsupported" for a sample rate of 0, "export.tooLarge" when a frame count
// exceeds 2,147,483,647.
AudioResult<std::vector<float>> stretch_whole_buffer(std::span<const float> input, std::uint32_t sample_rate,
                                                     double speed, std::size_t output_frames);

}  // namespace zv::audio
