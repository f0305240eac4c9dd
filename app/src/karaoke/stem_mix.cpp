/*
 * Sums decoded stems block by block into a 16-bit stereo WAV and keeps a content folder's
 * vocals.wav available. karaoke_mix_stems does the mixing and takes no lock itself; the
 * folder-level functions reach it through mix_into_locked while they hold the folder's mix lock,
 * found in the state by the key of the content's sha256. karaoke_ensure_vocals already holds that
 * lock when it mixes, so it must not go through karaoke_mix_into_folder, which would lock the same
 * mutex again on the same thread.
 */
#include "app/src/karaoke/stem_mix.h"

#include <cmath>
#include <mutex>

#include "app/src/jobs/job_handle.h"
#include "app/src/karaoke/karaoke_read.h"
#include "app/src/player/audio_app_error.h"
#include "app/src/separation/results.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-base/src/file/atomic_file.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv::karaoke {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockSamples = 2 * kMixBlockFrames;

AppError too_large(std::uint64_t frames) {
  return apperror_add_param_u64(app_error_new("export.tooLarge"), "frames", frames);
}

}  // namespace

// The largest count that fits is 1,073,741,814 frames, about 6 h 45 min at 44,100 Hz.
bool mix_frames_fit(std::uint64_t frames) {
  return frames * 4 + 36 <= 0xFFFFFFFFull;
}

std::int16_t mix_sample_to_pcm16(float x) {
  // NaN fails both comparisons below and would reach the integer conversion, which is undefined
  // for it.
  if (std::isnan(x)) return 0;
  const float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  // 0.5 gives 16,383.5 and so 16,383; -0.5 gives -16,383.
  return static_cast<std::int16_t>(c * 32767.0f);  // the conversion truncates toward zero
}

AppResult<std::uint64_t> karaoke_mix_stems(JobHandle* job, const std::vector<fs::path>& stems,
                                           const fs::path& dest) {
  if (stems.empty()) return Err{app_error_new("ai.badResponse", "stems")};
  std::vector<audio::ResampledSource> sources;
  sources.reserve(stems.size());
  for (const fs::path& p : stems) {
    auto s = audio::source_open_resampled(p, kMixRate);
    if (!s.ok()) return Err{apperror_from_audio(s.error())};
    sources.push_back(std::move(s).value());
  }

  // A block is written whole (32 KiB of samples), the header once the length is known.
  ZV_TRY_ASSIGN(AtomicFile out, AtomicFile::create(dest, ".part"));
  // A header of length 0 holds the place, so that the samples land after it; it is rewritten at
  // offset 0 once the total is known.
  ZV_TRY(out.write(audio::wav_header_stereo(kMixRate, audio::ExportFormat::Pcm16, 0)));

  std::vector<float> mix(kBlockSamples);
  std::vector<float> read(kBlockSamples);
  std::vector<std::uint8_t> bytes(2 * kBlockSamples);
  std::uint64_t total = 0;
  std::size_t n = 0;
  // A block shorter than 8,192 frames in the longest stem ends the loop: 264,600 frames are 32
  // full blocks and one of 2,456. An exact multiple takes one more pass, with n = 0 and nothing
  // written.
  do {
    if (job) ZV_TRY(job->checkpoint());
    std::fill(mix.begin(), mix.end(), 0.0f);
    n = 0;
    for (audio::ResampledSource& s : sources) {
      auto got = audio::source_read_resampled(s, read);
      if (!got.ok()) return Err{apperror_from_audio(got.error())};
      const std::size_t frames = got.value();
      // The sum stays in floating point, so only the total is clipped: 0.8 + 0.7 - 0.6 passes as
      // 0.9. A stem that has ended adds nothing.
      for (std::size_t i = 0; i < 2 * frames; ++i) mix[i] += read[i];
      n = std::max(n, frames);
    }
    // Checked before the block is written: past this the RIFF size would wrap.
    if (!mix_frames_fit(total + n)) return Err{too_large(total + n)};
    for (std::size_t i = 0; i < 2 * n; ++i) {
      // Going through the unsigned type keeps the bit pattern, low byte first: -2 is 0xFFFE and is
      // stored as FE FF.
      const auto v = static_cast<std::uint16_t>(mix_sample_to_pcm16(mix[i]));
      bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    ZV_TRY(out.write(std::span<const std::uint8_t>(bytes.data(), 4 * n)));
    total += n;
  } while (n == kMixBlockFrames);
  // The cast cannot lose bits, since mix_frames_fit held for this total.
  ZV_TRY(out.write_at(0, audio::wav_header_stereo(kMixRate, audio::ExportFormat::Pcm16,
                                                  static_cast<std::uint32_t>(total * 4))));
  ZV_TRY(out.commit());
  return total;
}

// A separation with no stem but "vocals" gives an empty list, which karaoke_mix_stems refuses.
std::vector<fs::path> karaoke_instrumental_stems(const Separation& separation) {
  std::vector<fs::path> paths;
  for (const std::string& name : separation.stems)
    if (name != "vocals") paths.push_back(fs::path(separation.dir) / (name + ".wav"));
  return paths;
}

namespace {

// The mix, with the folder's mix lock already held.
AppResult<std::uint64_t> mix_into_locked(JobHandle* job, const std::vector<fs::path>& stems,
                                         const fs::path& dir, const std::string& name) {
  return karaoke_mix_stems(job, stems, dir / (name + ".wav"));
}

}  // namespace

AppResult<std::uint64_t> karaoke_mix_into_folder(const KaraokeState& state, JobHandle* job,
                                                 const std::vector<fs::path>& stems,
                                                 const std::string& sha256, const std::string& name) {
  const auto lock = state.mix_locks->for_folder(karaoke_folder_key(sha256));
  std::lock_guard hold(*lock);
  return mix_into_locked(job, stems, karaoke_dir(state, sha256), name);
}

AppResult<void> karaoke_write_vocals(const KaraokeState& state, JobHandle* job,
                                     const fs::path& separation_dir, const std::string& sha256) {
  ZV_TRY(karaoke_mix_into_folder(state, job, {separation_dir / "vocals.wav"}, sha256, "vocals"));
  return Ok{};
}

AppResult<fs::path> karaoke_ensure_vocals(const KaraokeState& state, JobHandle* job,
                                          const std::string& sha256) {
  const fs::path dir = karaoke_dir(state, sha256);
  const fs::path vocals = dir / "vocals.wav";
  // A first look without the lock, so a vocals.wav already in place is given without waiting for a
  // mix under way.
  if (regular_file_exists(vocals, Links::NoFollow)) return vocals;
  const auto lock = state.mix_locks->for_folder(karaoke_folder_key(sha256));
  std::lock_guard hold(*lock);
  // Another caller may have rebuilt it while this one waited for the lock.
  if (regular_file_exists(vocals, Links::NoFollow)) return vocals;
  if (!karaoke_read_analysis(state, sha256)) return Err{app_error_new("karaoke.missing")};
  for (const Separation& s : separations_list(state.separations)) {
    // The first match is taken, so the order of separations_list decides which separation is used.
    if (s.source_sha256 != sha256) continue;
    if (std::find(s.stems.begin(), s.stems.end(), "vocals") == s.stems.end()) continue;
    ZV_TRY(mix_into_locked(job, {fs::path(s.dir) / "vocals.wav"}, dir, "vocals"));
    return vocals;
  }
  return Err{app_error_new("ai.separationMissing")};
}

AppResult<std::vector<std::uint8_t>> karaoke_read_vocals(const KaraokeState& state,
                                                         const std::string& sha256) {
  // Without a job there are no checkpoints, so this rebuild can be neither paused nor cancelled.
  ZV_TRY_ASSIGN(const fs::path vocals, karaoke_ensure_vocals(state, nullptr, sha256));
  return karaoke_file_bytes(vocals);
}

}  // namespace zv::karaoke
