// Stretcher: frame counts cross the C interface as signed 32-bit, so longer arrays go in pieces.
#include "zorvane-stretch/src/lib/stretcher.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "zorvane-base/src/log/logger.h"
#include "zorvane-stretch/src/lib/stretch.h"

namespace zv::audio {
namespace {

// Owns one C stretch engine through a raw pointer and translates span-based calls into its
// interface of frame counts and status codes. Creation either yields an object holding a live
// engine or nothing, and moving hands the pointer on, leaving null behind. Sample counts are
// divided by the channel count once per call, and a status of 0 becomes true.
constexpr Logger kStopLog("");

[[noreturn]] void stop(const char* message) {
  kStopLog.error("%s", message);
  std::abort();
}

// Stays below the signed 32-bit maximum of 2^31 - 1. The cast in frames32 is unchecked, so callers
// must cap their counts to this first.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;  // frames per C call

std::int32_t frames32(std::size_t frames) {
  return static_cast<std::int32_t>(frames);
}

}  // namespace

std::optional<Stretcher> Stretcher::create(std::size_t channels, std::uint32_t sample_rate) {
  if (channels == 0) stop("assertion failed: channels > 0");
  // The cast below would otherwise wrap: 2^32 + 2 channels would become 2.
  if (channels > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  ZvStretch* engine = stretch_new(static_cast<std::uint32_t>(channels), static_cast<float>(sample_rate));
  if (engine == nullptr) return std::nullopt;
  return Stretcher(engine, channels);
}

Stretcher::Stretcher(Stretcher&& other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)), channels_(other.channels_) {}

Stretcher& Stretcher::operator=(Stretcher&& other) noexcept {
  if (this != &other) {
    // The engine held so far is freed before its pointer is overwritten; without the self-check
    // this would free the one being kept.
    stretch_free(engine_);
    engine_ = std::exchange(other.engine_, nullptr);
    channels_ = other.channels_;
  }
  return *this;
}

Stretcher::~Stretcher() {
  stretch_free(engine_);
}

bool Stretcher::set_pitch(float semitones) {
  return stretch_set_transpose_semitones(engine_, semitones) == 0;
}

std::int32_t Stretcher::input_latency() const {
  return stretch_input_latency(engine_);
}

std::int32_t Stretcher::output_latency() const {
  return stretch_output_latency(engine_);
}

bool Stretcher::process(std::span<const float> in, std::span<float> out) {
  std::size_t nin = in.size() / channels_, nout = out.size() / channels_;
  if (nin <= kMaxPiece && nout <= kMaxPiece)
    return stretch_process(engine_, in.data(), frames32(nin), out.data(), frames32(nout)) == 0;
  // Pieces keep the ratio of the whole call.
  const double ratio = nin > 0 ? static_cast<double>(nout) / static_cast<double>(nin) : 0.0;
  const float* ip = in.data();
  float* op = out.data();
  std::size_t in_done = 0, out_done = 0;
  bool ok = true;
  while (in_done < nin || out_done < nout) {
    const std::size_t ni = std::min(kMaxPiece, nin - in_done);
    // The target is cumulative, so rounding does not add up over pieces. With 3 * 2^30 frames in
    // and half as many out, each pass reads 2^30 and writes 2^29.
    std::size_t target = nin > 0 ? static_cast<std::size_t>(static_cast<double>(in_done + ni) * ratio) : nout;
    // The last input piece aims at nout exactly, whatever the double rounded to; output above the
    // cap follows in passes with no input.
    if (in_done + ni == nin) target = nout;
    const std::size_t no = std::min(kMaxPiece, target > out_done ? target - out_done : 0);
    // The call stands before `&& ok` so that later pieces still run after a failure.
    ok = stretch_process(engine_, ip, frames32(ni), op, frames32(no)) == 0 && ok;
    ip += ni * channels_;
    op += no * channels_;
    in_done += ni;
    out_done += no;
  }
  return ok;
}

bool Stretcher::seek(std::span<const float> in, double playback_rate) {
  std::size_t n = in.size() / channels_;
  // History beyond what one call takes is older than the processor could remember anyway.
  const float* start = in.data();
  if (n > kMaxPiece) {
    // Skips the oldest frames, keeping the end that adjoins the next input.
    start += (n - kMaxPiece) * channels_;
    n = kMaxPiece;
  }
  return stretch_seek(engine_, start, frames32(n), playback_rate) == 0;
}

bool Stretcher::reset() {
  return stretch_reset(engine_) == 0;
}

}  // namespace zv::audio
