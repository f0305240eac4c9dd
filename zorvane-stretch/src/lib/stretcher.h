// The safe owner of one time-stretch processor instance. One thread at a time (the engine's control
// thread or a job thread); it may be moved between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct ZvStretch;

namespace zv::audio {

class Stretcher {
 public:
  // Nothing when the processor cannot be made (out of memory). `channels` 0 is a programming error: the
  // program stops.
  static std::optional<Stretcher> create(std::size_t channels, std::uint32_t sample_rate);
  Stretcher(Stretcher&& other) noexcept;
  Stretcher& operator=(Stretcher&& other) noexcept;
  Stretcher(const Stretcher&) = delete;
  Stretcher& operator=(const Stretcher&) = delete;
  ~Stretcher();

  std::size_t channels() const { return channels_; }

  // Each operation below returns false when the processor failed; a failed process still fills `out`
  // (with silence).

  // Transposes by 2^(semitones / 12) from the next process call.
  [[nodiscard]] bool set_pitch(float semitones);

  // Constant for the stretcher's life. Input latency is 0; after a reset or a seek, output frame
  // output_latency() + k carries input frame k.
  std::int32_t input_latency() const;
  std::int32_t output_latency() const;

  // Reads in.size() / channels frames and writes exactly out.size() / channels frames (a partial frame
  // at either end is not passed); their ratio is the time ratio.
  [[nodiscard]] bool process(std::span<const float> in, std::span<float> out);

  // Clears the history, then takes `in` as history at the playback rate (2.0 = twice as fast) without
  // producing output.
  [[nodiscard]] bool seek(std::span<const float> in, double playback_rate);

  [[nodiscard]] bool reset();

 private:
  Stretcher(ZvStretch* engine, std::size_t channels) : engine_(engine), channels_(channels) {}

  ZvStretch* engine_ = nullptr;
  std::size_t channels_ = 0;
};

}  // namespace zv::audio
