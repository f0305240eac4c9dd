// The same converter and quality as the resampled reader (libsoxr compensates its own delay, so output
// frame 0 is input frame 0, and its output does not depend on how its input is cut into calls); the end
// is flushed and cut or completed to the exact length.
#include "zorvane-audio/src/source/rate_change.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::audio::detail {
namespace {

// A converter started this far before its segment (at least, in input frames) gives frames within float
// rounding of a continuous conversion's: libsoxr's filters reach a few hundred frames.
constexpr std::uint64_t kWarmup = 2048;

std::uint64_t round_up(std::uint64_t v, std::uint64_t step) {
  return (v + step - 1) / step * step;
}

}  // namespace

struct RateChange::Converter {
  soxr_t soxr = nullptr;
  std::vector<float> area;  // one call's output, 2 channels
  std::uint64_t segment = 0;
  std::uint64_t made = 0;  // output index of the next frame it gives
  ~Converter() {
    if (soxr != nullptr) soxr_delete(soxr);
  }
};

RateChange::Segments RateChange::segments(std::uint32_t from, std::uint32_t to) {
  Segments s;
  if (from == 0 || to == 0) return s;
  const std::uint64_t g = std::gcd(from, to);
  const std::uint64_t p_in = from / g, p_out = to / g;
  const auto scaled = static_cast<std::uint64_t>(std::ceil(static_cast<double>(kWarmup) * from / to));
  s.period_in = p_in;
  s.period_out = p_out;
  s.warmup = round_up(std::max(kWarmup, scaled), p_in);
  // About a second, and never shorter than two warm-ups; `from` is a multiple of p_in, as are the starts.
  s.span_in = std::max<std::uint64_t>(from, 2 * s.warmup);
  s.span_out = s.output_of(s.span_in);
  return s;
}

std::uint64_t RateChange::Segments::first_from(std::uint64_t in) const {
  if (in == 0) return 0;
  return (in + warmup + span_in - 1) / span_in;
}

RateChange::RateChange() = default;
RateChange::RateChange(RateChange&&) noexcept = default;
RateChange& RateChange::operator=(RateChange&&) noexcept = default;
RateChange::~RateChange() = default;

std::int64_t RateChange::end_position() const {
  return first_ + static_cast<std::int64_t>(length(in_, from_, to_));
}

std::uint64_t RateChange::length(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return 0;
  return sat_cast<std::uint64_t>(std::round(static_cast<double>(frames) * to / static_cast<double>(from)));
}

AudioResult<std::unique_ptr<RateChange::Converter>> RateChange::make(std::uint64_t segment) {
  std::unique_ptr<Converter> c = std::move(spare_);
  if (c) {
    soxr_clear(c->soxr);  // the same configuration, from a fresh start
  } else {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t s = soxr_create(from_, to_, 2, &err, &io, &quality, &runtime);
    if (s == nullptr || err != nullptr) {
      if (s != nullptr) soxr_delete(s);
      return audio_err("audio.decodeFailed", err != nullptr ? err : "conversion impossible");
    }
    c = std::make_unique<Converter>();
    c->soxr = s;
  }
  c->segment = segment;
  c->made = seg_.output_of(seg_.start(segment));
  return c;
}

AudioResult<void> RateChange::begin(std::uint32_t from, std::uint32_t to, std::int64_t first) {
  reset();
  from_ = from;
  to_ = to;
  seg_ = segments(from, to);
  first_ = first;
  due_ = 0;
  auto c = make(0);
  if (!c.ok()) {
    reset();
    return Err{c.error()};
  }
  cur_ = std::move(c).value();
  return Ok{};
}

void RateChange::resume(std::uint32_t from, std::uint32_t to, std::int64_t first, std::uint64_t in_at,
                        std::uint64_t segment) {
  reset();
  from_ = from;
  to_ = to;
  seg_ = segments(from, to);
  first_ = first;
  in_ = in_at;
  due_ = segment;
  out_ = seg_.output(segment);
}

AudioResult<void> RateChange::run(Converter& c, const float* in, std::size_t frames, std::uint64_t limit,
                                  std::vector<float>& sink) {
  const std::size_t room =
      static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * to_ / from_)) + 256;
  if (c.area.size() < 2 * room) c.area.resize(2 * room);
  const std::uint64_t lo = seg_.output(c.segment);
  const std::uint64_t hi = std::min(seg_.output(c.segment + 1), limit);
  // libsoxr may hold output back when the area is full: call again until the input is taken, and at the
  // flush until nothing more comes.
  for (;;) {
    std::size_t idone = 0, odone = 0;
    const soxr_error_t err =
        soxr_process(c.soxr, in, frames, &idone, c.area.data(), c.area.size() / 2, &odone);
    if (err != nullptr) return audio_err("audio.decodeFailed", err);
    // Of the frames [made, made + odone), those of the segment.
    const std::uint64_t from = std::max(c.made, lo), to = std::min(c.made + odone, hi);
    if (to > from)
      sink.insert(sink.end(), c.area.begin() + static_cast<std::ptrdiff_t>(2 * (from - c.made)),
                  c.area.begin() + static_cast<std::ptrdiff_t>(2 * (to - c.made)));
    c.made += odone;
    if (in != nullptr) {
      in += 2 * idone;
      frames -= idone;
      if (frames == 0) return Ok{};
    } else if (odone == 0) {
      return Ok{};
    }
  }
}

void RateChange::promote(std::vector<float>& out) {
  if (!cur_ || !next_ || cur_->made < seg_.output(cur_->segment + 1)) return;
  spare_ = std::move(cur_);
  cur_ = std::move(next_);
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
}

AudioResult<void> RateChange::push(const float* in, std::size_t frames, std::vector<float>& out) {
  if (!active()) return Ok{};
  while (frames > 0) {
    if (!cur_ && in_ >= seg_.start(due_)) {
      ZV_TRY_ASSIGN(cur_, make(due_));
    } else if (cur_ && !next_ && in_ >= seg_.start(cur_->segment + 1)) {
      ZV_TRY_ASSIGN(next_, make(cur_->segment + 1));
    }
    // Up to the frame where the next converter starts.
    const std::uint64_t next_start = !cur_    ? seg_.start(due_)
                                     : !next_ ? seg_.start(cur_->segment + 1)
                                              : std::numeric_limits<std::uint64_t>::max();
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(frames, next_start > in_ ? next_start - in_ : frames));
    const std::size_t before = out.size();
    if (cur_) ZV_TRY(run(*cur_, in, n, std::numeric_limits<std::uint64_t>::max(), out));
    if (next_) ZV_TRY(run(*next_, in, n, std::numeric_limits<std::uint64_t>::max(), held_));
    promote(out);
    out_ += (out.size() - before) / 2;
    in_ += n;
    in += 2 * n;
    frames -= n;
  }
  return Ok{};
}

AudioResult<void> RateChange::finish(std::vector<float>& out) {
  if (!active()) return Ok{};
  const std::uint64_t total = length(in_, from_, to_);
  const std::size_t at = out.size();
  AudioResult<void> flushed = Ok{};
  if (cur_) {
    flushed = run(*cur_, nullptr, 0, total, out);
    if (flushed.ok() && next_) {
      // Frames the flushed filter fell short of before the next segment, then the next segment's.
      const std::uint64_t end = std::min(seg_.output(cur_->segment + 1), total);
      const std::uint64_t have = out_ + (out.size() - at) / 2;
      if (have < end) out.resize(out.size() + 2 * static_cast<std::size_t>(end - have), 0.0f);
      flushed = run(*next_, nullptr, 0, total, held_);
      out.insert(out.end(), held_.begin(), held_.end());
    }
  }
  if (flushed.ok()) {
    // Complete what the flushed filter gives with its silent tail (what went out never exceeds the length:
    // the converter lags its input, and the flush is cut at it).
    const std::uint64_t have = out_ + (out.size() - at) / 2;
    if (have < total) out.resize(out.size() + 2 * static_cast<std::size_t>(total - have), 0.0f);
  }
  reset();
  return flushed;
}

void RateChange::reset() {
  cur_.reset();
  spare_.reset();
  next_.reset();
  held_.clear();
  from_ = to_ = 0;
  first_ = 0;
  in_ = out_ = due_ = 0;
}

}  // namespace zv::audio::detail
