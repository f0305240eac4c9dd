#include "app/src/karaoke/stem_mix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>

#include "app/src/jobs/job_handle.h"
#include "app/src/karaoke/karaoke_read.h"
#include "app/src/player/audio_app_error.h"
#include "app/src/separation/results.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv::karaoke {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockSamples = 2 * kMixBlockFrames;
constexpr std::size_t kMixWriterBytes = 8192;

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  AppResult<void> close_checked() {
    const int f = fd;
    fd = -1;
    if (::close(f) != 0) return Err{apperror_from_errno(errno)};
    return Ok{};
  }
};

// An 8 KiB buffer in front of the file.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buf_.reserve(kMixWriterBytes); }
  AppResult<void> write(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      const std::size_t take = std::min(n, kMixWriterBytes - buf_.size());
      buf_.insert(buf_.end(), data, data + take);
      data += take;
      n -= take;
      if (buf_.size() == kMixWriterBytes) ZV_TRY(flush());
    }
    return Ok{};
  }
  AppResult<void> flush() {
    if (buf_.empty()) return Ok{};
    ZV_TRY(write_all(fd_, std::span<const std::uint8_t>(buf_.data(), buf_.size())));
    buf_.clear();
    return Ok{};
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buf_;
};

AppResult<void> fsync_checked(int fd) {
  if (::fsync(fd) != 0) return Err{apperror_from_errno(errno)};
  return Ok{};
}

AppError too_large(std::uint64_t frames) {
  return apperror_add_param_u64(app_error_new("export.tooLarge"), "frames", frames);
}

AppResult<void> move_into_place(const fs::path& part, const fs::path& final_path) {
  return rename_over_file(part, final_path);
}

}  // namespace

bool mix_frames_fit(std::uint64_t frames) {
  return frames * 4 + 36 <= 0xFFFFFFFFull;
}

std::int16_t mix_sample_to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  const float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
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

  Fd out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
  if (out.fd < 0) return Err{apperror_from_errno(errno)};
  BufferedWriter writer(out.fd);
  const auto placeholder = audio::wav_header_stereo(kMixRate, audio::ExportFormat::Pcm16, 0);
  ZV_TRY(writer.write(placeholder.data(), placeholder.size()));

  std::vector<float> mix(kBlockSamples);
  std::vector<float> read(kBlockSamples);
  std::vector<std::uint8_t> bytes(2 * kBlockSamples);
  std::uint64_t total = 0;
  std::size_t n = 0;
  do {
    if (job) ZV_TRY(job->checkpoint());
    std::fill(mix.begin(), mix.end(), 0.0f);
    n = 0;
    for (audio::ResampledSource& s : sources) {
      auto got = audio::source_read_resampled(s, read);
      if (!got.ok()) return Err{apperror_from_audio(got.error())};
      const std::size_t frames = got.value();
      for (std::size_t i = 0; i < 2 * frames; ++i) mix[i] += read[i];
      n = std::max(n, frames);
    }
    // Checked before the block is written: past this the RIFF size would wrap.
    if (!mix_frames_fit(total + n)) return Err{too_large(total + n)};
    for (std::size_t i = 0; i < 2 * n; ++i) {
      const auto v = static_cast<std::uint16_t>(mix_sample_to_pcm16(mix[i]));
      bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    ZV_TRY(writer.write(bytes.data(), 4 * n));
    total += n;
  } while (n == kMixBlockFrames);
  ZV_TRY(writer.flush());
  ZV_TRY(fsync_checked(out.fd));
  ZV_TRY(out.close_checked());

  Fd again{::open(dest.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (again.fd < 0) return Err{apperror_from_errno(errno)};
  const auto header =
      audio::wav_header_stereo(kMixRate, audio::ExportFormat::Pcm16, static_cast<std::uint32_t>(total * 4));
  std::size_t at = 0;
  while (at < header.size()) {
    const ssize_t w = ::pwrite(again.fd, header.data() + at, header.size() - at, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Err{apperror_from_errno(errno)};
    }
    at += static_cast<std::size_t>(w);
  }
  ZV_TRY(fsync_checked(again.fd));
  ZV_TRY(again.close_checked());
  return total;
}

std::vector<fs::path> karaoke_instrumental_stems(const Separation& separation) {
  std::vector<fs::path> paths;
  for (const std::string& name : separation.stems)
    if (name != "vocals") paths.push_back(fs::path(separation.dir) / (name + ".wav"));
  return paths;
}

namespace {

// The mix and its rename, with the folder's mix lock already held.
AppResult<std::uint64_t> mix_into_locked(JobHandle* job, const std::vector<fs::path>& stems,
                                         const fs::path& dir, const std::string& name) {
  const fs::path part = dir / (name + ".part");
  ZV_TRY_ASSIGN(const std::uint64_t frames, karaoke_mix_stems(job, stems, part));
  ZV_TRY(move_into_place(part, dir / (name + ".wav")));
  return frames;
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
  if (regular_file_exists(vocals, Links::NoFollow)) return vocals;
  const auto lock = state.mix_locks->for_folder(karaoke_folder_key(sha256));
  std::lock_guard hold(*lock);
  // Another caller may have rebuilt it while this one waited for the lock.
  if (regular_file_exists(vocals, Links::NoFollow)) return vocals;
  if (!karaoke_read_analysis(state, sha256)) return Err{app_error_new("karaoke.missing")};
  for (const Separation& s : separations_list(state.separations)) {
    if (s.source_sha256 != sha256) continue;
    if (std::find(s.stems.begin(), s.stems.end(), "vocals") == s.stems.end()) continue;
    ZV_TRY(mix_into_locked(job, {fs::path(s.dir) / "vocals.wav"}, dir, "vocals"));
    return vocals;
  }
  return Err{app_error_new("ai.separationMissing")};
}

AppResult<std::vector<std::uint8_t>> karaoke_read_vocals(const KaraokeState& state,
                                                         const std::string& sha256) {
  ZV_TRY_ASSIGN(const fs::path vocals, karaoke_ensure_vocals(state, nullptr, sha256));
  return karaoke_file_bytes(vocals);
}

}  // namespace zv::karaoke
