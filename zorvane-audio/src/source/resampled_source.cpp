// Sample-rate conversion with libsoxr, 1024 input frames at a time. libsoxr compensates its own filter
// delay (its first output frame is the input's first frame), so nothing is dropped at the start; the end
// is flushed by the converter and trimmed or completed to the exact length the input implies.
#include "zorvane-audio/src/source/resampled_source.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::audio {

namespace {
constexpr std::size_t kChunkFrames = 1024;
}

struct ResampledSource::Converter {
  soxr_t soxr = nullptr;
  std::vector<float> output;  // room for one chunk's output, 2 channels
  ~Converter() {
    if (soxr != nullptr) soxr_delete(soxr);
  }
};

ResampledSource::ResampledSource(AudioSource source) : source_(std::move(source)) {}
ResampledSource::ResampledSource(ResampledSource&&) noexcept = default;
ResampledSource& ResampledSource::operator=(ResampledSource&&) noexcept = default;
ResampledSource::~ResampledSource() = default;

AudioResult<ResampledSource> source_open_resampled(const std::filesystem::path& path,
                                                   std::uint32_t target_rate, SourceFallback fallback) {
  ZV_TRY_ASSIGN(AudioSource src, source_open(path, fallback));
  const std::uint32_t file_rate = src.description().sample_rate;
  ResampledSource r(std::move(src));
  r.target_rate_ = target_rate;
  if (file_rate == target_rate) return r;

  soxr_error_t err = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // the caller's thread only
  soxr_t s = soxr_create(file_rate, target_rate, 2, &err, &io, &quality, &runtime);
  if (s == nullptr || err != nullptr) {
    if (s != nullptr) soxr_delete(s);
    return audio_err("audio.unsupported", err != nullptr ? err : "conversion impossible");
  }
  auto conv = std::make_unique<ResampledSource::Converter>();
  conv->soxr = s;
  r.ratio_ = static_cast<double>(target_rate) / static_cast<double>(file_rate);
  const std::size_t max_out = static_cast<std::size_t>(std::ceil(kChunkFrames * r.ratio_)) + 64;
  conv->output.resize(2 * max_out);
  r.converter_ = std::move(conv);
  return r;
}

AudioResult<std::size_t> source_read_resampled(ResampledSource& r, std::span<float> out) {
  const std::size_t n = out.size() & ~std::size_t{1};
  std::size_t written = 0;
  while (written < n) {
    if (r.buffer_read_ < r.buffer_.size()) {
      const std::size_t k = std::min(r.buffer_.size() - r.buffer_read_, n - written);
      std::memcpy(out.data() + written, r.buffer_.data() + r.buffer_read_, k * sizeof(float));
      r.buffer_read_ += k;
      written += k;
      continue;
    }
    if (r.ended_) break;
    r.buffer_.clear();
    r.buffer_read_ = 0;
    ZV_TRY(r.refill());
  }
  return written / 2;
}

AudioResult<void> source_seek_resampled(ResampledSource& r, std::uint64_t frame) {
  const double at = std::round(static_cast<double>(frame) / r.ratio_);
  ZV_TRY(source_seek(r.source_, sat_cast<std::uint64_t>(at)));
  if (r.converter_) soxr_clear(r.converter_->soxr);
  r.consumed_ = 0;
  r.delivered_ = 0;
  r.buffer_.clear();
  r.buffer_read_ = 0;
  r.input_.clear();
  r.input_read_ = 0;
  r.source_done_ = false;
  r.ended_ = false;
  return Ok{};
}

AudioResult<void> ResampledSource::refill() {
  if (converter_) return refill_converted();
  ZV_TRY_ASSIGN(const bool more, source_read_block(source_, buffer_));
  if (!more) ended_ = true;
  return Ok{};
}

AudioResult<void> ResampledSource::refill_converted() {
  Converter& cv = *converter_;
  // Decode until one chunk is waiting or the file has no more.
  while (input_.size() - input_read_ < 2 * kChunkFrames && !source_done_) {
    if (input_read_ > 0 && input_read_ == input_.size()) {
      input_.clear();
      input_read_ = 0;
    }
    ZV_TRY_ASSIGN(const bool more, source_read_block(source_, input_));
    if (!more) source_done_ = true;
  }
  const std::size_t unread = (input_.size() - input_read_) / 2;
  const bool exhausted = source_done_ && unread < kChunkFrames;
  const std::size_t k = std::min(kChunkFrames, unread);
  consumed_ += k;

  std::size_t produced = 0;
  const float* in = input_.data() + input_read_;
  std::size_t left = k;
  const auto take = [&](const float* src, std::size_t frames) -> AudioResult<std::size_t> {
    std::size_t idone = 0, odone = 0;
    const soxr_error_t err =
        soxr_process(cv.soxr, src, frames, &idone, cv.output.data(), cv.output.size() / 2, &odone);
    if (err != nullptr) return audio_err("audio.decodeFailed", err);
    buffer_.insert(buffer_.end(), cv.output.begin(),
                   cv.output.begin() + static_cast<std::ptrdiff_t>(2 * odone));
    produced += odone;
    return idone;
  };
  // libsoxr may hold output back when the area is full: keep calling until the chunk is taken in.
  while (left > 0) {
    ZV_TRY_ASSIGN(const std::size_t used, take(in, left));
    in += 2 * used;
    left -= used;
  }
  input_read_ += 2 * k;
  if (input_read_ == input_.size()) {
    input_.clear();
    input_read_ = 0;
  }

  if (!exhausted) {
    delivered_ += produced;
    return Ok{};
  }
  // End of the file: flush the filter, then keep exactly round(consumed x ratio) frames in all.
  for (;;) {
    const std::size_t before = produced;
    ZV_TRY(take(nullptr, 0));
    if (produced == before) break;
  }
  const std::uint64_t expected = sat_cast<std::uint64_t>(std::round(static_cast<double>(consumed_) * ratio_));
  const std::uint64_t remaining = expected > delivered_ ? expected - delivered_ : 0;
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(produced, remaining));
  const std::size_t first = buffer_.size() - 2 * produced;
  buffer_.resize(first + 2 * keep);
  // The flushed filter gives the length within a frame; a missing frame is the filter's silent tail.
  if (keep < remaining) buffer_.resize(first + 2 * static_cast<std::size_t>(remaining), 0.0f);
  delivered_ += remaining;
  ended_ = true;
  return Ok{};
}

}  // namespace zv::audio
