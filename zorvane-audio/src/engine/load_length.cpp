#include "zorvane-audio/src/engine/load_length.h"

#include <cmath>
#include <filesystem>
#include <optional>

#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-base/src/hash/sha256.h"

namespace zv::audio {
namespace {

// Lengths this close tell of the same audio (a measure is kept to the millisecond): either will do, and
// the file is not read to tell them apart. Every lossy header that counts its encoder's delay and
// padding (an MP3's, 40 to 190 ms) is further off, and those files are small.
constexpr double kSameLength = 0.002;

// Neither kind of length is enough alone. A header only declares: the first seconds of a song cut short
// keep the Xing header of the whole song. A measure is of the content it was taken from: a file
// exported again under the same name since then has a length of its own, which its header tells.
bool still_the_measured_content(const TrackLoad& t, const std::filesystem::path& path) {
  if (t.sha256.empty()) return true;
  auto digest = sha256_file(path, nullptr);
  return digest.ok() && digest.value() == t.sha256;
}

}  // namespace

AudioResult<double> track_length(const TrackLoad& t) {
  const std::filesystem::path path(t.path);
  ZV_TRY_ASSIGN(AudioSource src, source_open(path));
  const auto& d = src.description();
  std::optional<double> declared;
  if (d.frames && d.sample_rate > 0)
    declared = static_cast<double>(*d.frames) / static_cast<double>(d.sample_rate);
  if (!t.duration || !std::isfinite(*t.duration) || !(*t.duration > 0.0)) return declared.value_or(0.0);
  const double measured = *t.duration;
  if (!declared || std::fabs(*declared - measured) <= kSameLength || still_the_measured_content(t, path))
    return measured;
  return *declared;
}

}  // namespace zv::audio
