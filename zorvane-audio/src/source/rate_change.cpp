// The same converter and quality as the resampled reader (libsoxr compensates its own delay, so output
// frame 0 is input frame 0); the end is flushed and cut or completed to the exact length.
#include "zorvane-audio/src/source/rate_change.h"

#include <soxr.h>

#include <cmath>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::audio::detail {

struct RateChange::Converter {
  soxr_t soxr = nullptr;
  std::vector<float> area;  // one call's output, 2 channels
  ~Converter() {
    if (soxr != nullptr) soxr_delete(soxr);
  }
};

RateChange::RateChange() = default;
RateChange::RateChange(RateChange&&) noexcept = default;
RateChange& RateChange::operator=(RateChange&&) noexcept = default;
RateChange::~RateChange() = default;

std::uint64_t RateChange::length(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return 0;
  return sat_cast<std::uint64_t>(std::round(static_cast<double>(frames) * to / static_cast<double>(from)));
}

AudioResult<void> RateChange::begin(std::uint32_t from, std::uint32_t to) {
  reset();
  soxr_error_t err = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t s = soxr_create(from, to, 2, &err, &io, &quality, &runtime);
  if (s == nullptr || err != nullptr) {
    if (s != nullptr) soxr_delete(s);
    return audio_err("audio.decodeFailed", err != nullptr ? err : "conversion impossible");
  }
  conv_ = std::make_unique<Converter>();
  conv_->soxr = s;
  from_ = from;
  to_ = to;
  return Ok{};
}

AudioResult<void> RateChange::run(const float* in, std::size_t frames, std::vector<float>& out) {
  Converter& c = *conv_;
  const std::size_t room =
      static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * to_ / from_)) + 256;
  if (c.area.size() < 2 * room) c.area.resize(2 * room);
  // libsoxr may hold output back when the area is full: call again until the input is taken, and at the
  // flush until nothing more comes.
  for (;;) {
    std::size_t idone = 0, odone = 0;
    const soxr_error_t err =
        soxr_process(c.soxr, in, frames, &idone, c.area.data(), c.area.size() / 2, &odone);
    if (err != nullptr) return audio_err("audio.decodeFailed", err);
    out.insert(out.end(), c.area.begin(), c.area.begin() + static_cast<std::ptrdiff_t>(2 * odone));
    emitted_ += odone;
    if (in != nullptr) {
      in += 2 * idone;
      frames -= idone;
      if (frames == 0) return Ok{};
    } else if (odone == 0) {
      return Ok{};
    }
  }
}

AudioResult<void> RateChange::push(const float* in, std::size_t frames, std::vector<float>& out) {
  if (!conv_ || frames == 0) return Ok{};
  pushed_ += frames;
  return run(in, frames, out);
}

AudioResult<void> RateChange::finish(std::vector<float>& out) {
  if (!conv_) return Ok{};
  const std::size_t at = out.size();
  const std::uint64_t before = emitted_;
  auto flushed = run(nullptr, 0, out);
  const std::uint64_t want = length(pushed_, from_, to_);
  if (flushed.ok()) {
    // Cut what the flushed filter gives past the length, or complete it with its silent tail. (Before the
    // flush the converter lags its input, so what went out already never exceeds the length.)
    const std::uint64_t keep = want > before ? want - before : 0;
    out.resize(at + 2 * static_cast<std::size_t>(keep), 0.0f);
  }
  reset();
  return flushed;
}

void RateChange::reset() {
  conv_.reset();
  pushed_ = 0;
  emitted_ = 0;
}

}  // namespace zv::audio::detail
