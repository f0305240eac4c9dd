// Mixing separated stems into the karaoke folder's 16-bit stereo 44,100 Hz WAV files, block by block in
// constant memory: the instrumental (every stem but the vocals) and the vocals alone, rebuilt on demand.
// Runs on the calling thread (a job's, or a command's for karaoke_read_vocals).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/karaoke/karaoke_state.h"
#include "app/src/separation/separation_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {
class JobHandle;
}

namespace zv::karaoke {

inline constexpr std::uint32_t kMixRate = 44100;
inline constexpr std::size_t kMixBlockFrames = 8192;

// Whether a WAV of `frames` 16-bit stereo frames has a RIFF size (data + 36) that fits in 32 bits.
bool mix_frames_fit(std::uint64_t frames);

// The clamped, truncated 16-bit value of a mixed sample: ±1 → ±32,767, NaN → 0.
std::int16_t mix_sample_to_pcm16(float x);

// Mixes `stems` (each decoded and resampled to 44,100 Hz) into `dest` and gives the frames written;
// the longest stem sets the length, a sum past full scale is clipped. `dest` is replaced only once the
// mix is whole (an AtomicFile, its temporary ending in ".part"); nothing is created before every stem
// opened. `job` may be null; with one, its pause and cancel are followed between blocks. Errors:
// "ai.badResponse" {detail "stems"} for an empty list, the decoder's, "io.error" {detail},
// "export.tooLarge" {frames}, "jobs.cancelled". A failure leaves `dest` as it was.
AppResult<std::uint64_t> karaoke_mix_stems(JobHandle* job, const std::vector<std::filesystem::path>& stems,
                                           const std::filesystem::path& dest);

// <dir>/<name>.wav of every stem but "vocals", in stem order.
std::vector<std::filesystem::path> karaoke_instrumental_stems(const Separation& separation);

// Mixes `stems` into <karaoke folder>/<name>.wav (karaoke_mix_stems), under the folder's mix lock;
// gives the frames. The folder must exist.
AppResult<std::uint64_t> karaoke_mix_into_folder(const KaraokeState& state, JobHandle* job,
                                                 const std::vector<std::filesystem::path>& stems,
                                                 const std::string& sha256, const std::string& name);

// vocals.wav of the karaoke folder from <separation_dir>/vocals.wav.
AppResult<void> karaoke_write_vocals(const KaraokeState& state, JobHandle* job,
                                     const std::filesystem::path& separation_dir, const std::string& sha256);

// The path of the folder's vocals.wav, rebuilt from the newest stored separation of the content with a
// "vocals" stem when missing. "karaoke.missing" when not prepared, "ai.separationMissing", mix errors.
AppResult<std::filesystem::path> karaoke_ensure_vocals(const KaraokeState& state, JobHandle* job,
                                                       const std::string& sha256);

// The bytes of vocals.wav, rebuilt first when missing (karaoke_ensure_vocals without a job).
AppResult<std::vector<std::uint8_t>> karaoke_read_vocals(const KaraokeState& state,
                                                         const std::string& sha256);

}  // namespace zv::karaoke
