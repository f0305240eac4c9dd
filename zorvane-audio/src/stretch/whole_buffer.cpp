// Whole-buffer stretch: pre-roll through a seek, process exactly the frames needed, drop the latency.
#include "zorvane-audio/src/stretch/whole_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "zorvane-audio/src/stretch/stretch_error.h"
#include "zorvane-stretch/src/lib/stretcher.h"

namespace zv::audio {

AudioResult<std::vector<float>> stretch_whole_buffer(std::span<const float> input, std::uint32_t sample_rate,
                                                     double speed, std::size_t output_frames) {
  if (sample_rate == 0) return audio_err("audio.unsupported", "fréquence d'échantillonnage nulle");
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (output_frames > kMax) return audio_err("export.tooLarge", "trop long : plus de 2147483647 trames");

  auto made = Stretcher::create(2, sample_rate);
  if (!made) return stretch_failed(true);
  Stretcher& st = *made;
  // A negative latency counts as 0; cast straight to unsigned it would become a huge frame count.
  const auto li = static_cast<std::uint64_t>(std::max(st.input_latency(), 0));
  const auto lo = static_cast<std::uint64_t>(std::max(st.output_latency(), 0));
  // Has to come before the clamp, which would turn infinity into 2 and let NaN through to the
  // integer cast below.
  if (!std::isfinite(speed)) speed = 1.0;
  speed = std::clamp(speed, 0.5, 2.0);

  // The lo frames dropped at the end are made on top of the ones asked for.
  const std::uint64_t n_out = output_frames + lo;
  // Rounded up so that a fraction of a frame still gets its input: 12001 output frames at speed
  // 1.5 take ceil(18001.5) = 18002.
  const auto m = static_cast<std::uint64_t>(std::ceil(static_cast<double>(n_out) * speed));
  const std::uint64_t total = li + m;
  if (n_out > kMax || m > kMax || total > kMax)
    return audio_err("export.tooLarge", "trop long : plus de 2147483647 trames");

  // The first T frames of the input, completed with silence: the silence plays the role of the flush.
  std::vector<float> in(2 * total, 0.0f);
  // Counted in whole frames, so a trailing odd sample is left out.
  const std::size_t have = std::min<std::size_t>(input.size() / 2, total);
  if (have > 0) std::memcpy(in.data(), input.data(), 2 * have * sizeof(float));

  // The first li frames go to the seek and process continues right after them, so no input frame
  // is handed over twice.
  if (!st.seek(std::span<const float>(in.data(), 2 * li), speed)) return stretch_failed(false);
  std::vector<float> out(2 * n_out);
  if (!st.process(std::span<const float>(in.data() + 2 * li, 2 * m), out)) return stretch_failed(false);
  // lo frames are 2 * lo floats; what stays is 2 * output_frames.
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * lo));
  return out;
}

}  // namespace zv::audio
