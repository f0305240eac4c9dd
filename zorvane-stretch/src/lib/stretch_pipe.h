// One Rubber Band instance turned into a pipe of exact frame counts: Rubber Band hands out output when it
// has it; the callers need exactly the frames they ask for, aligned with the input. An output FIFO sits
// between the two: at every restart it is pre-filled with silence so that it never runs dry in steady
// flow, and the pre-fill plus the start delay is the constant output latency reported.
//
// A transposition by p is a stretch by p and a resampling by 1/p. Rubber Band does both when asked for
// a pitch scale, but its resampler costs more than its stretch; libsoxr does the same resampling for a
// few percent of that, so Rubber Band only ever stretches. Rubber Band's cost grows with the frames it
// takes in and the frames it gives out: upwards the resampling comes first (it is handed fewer frames),
// downwards last (it gives out fewer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}
struct soxr;

namespace zv::stretch {

// What every Rubber Band instance of a processor is set to.
struct Tuning {
  int fixed_options = -1;  // Rubber Band options given by a benchmark (Rubber Band then transposes), or -1
  double rate = 0;
  std::int32_t block = 0;     // largest piece handed to Rubber Band in one call
  std::int32_t interval = 0;  // the piece size input is fed in
  std::int32_t latency = 0;   // constant output latency in frames
  double time_ratio = 1.0;    // output frames per input frame
  double pitch_scale = 1.0;
  bool transposes_itself() const { return fixed_options >= 0; }
};

// The constant output latency for an instance whose preferred start pad at unity is `unity_pad`.
std::int32_t constant_latency(std::size_t unity_pad);

struct SoxrDeleter {
  void operator()(soxr* s) const;
};

// One Rubber Band instance of `channels` channels, with what turns its output into exact frame counts:
// the resampler that takes a transposition back out of the length, and the output FIFO. Throws
// std::bad_alloc when Rubber Band or the resampler cannot be made.
struct Pipe {
  std::unique_ptr<RubberBand::RubberBandStretcher> rb;
  std::unique_ptr<soxr, SoxrDeleter> resampler;  // null while the pitch scale is 1
  double resampler_scale = 1.0;                  // the pitch scale the resampler was made for
  bool resample_first = false;                   // resampler ahead of Rubber Band (transposing up)
  std::uint32_t channels = 0;

  std::vector<std::vector<float>> planar_in, planar_out, planar_resampled;
  std::vector<float*> in_ptrs, out_ptrs, resampled_ptrs;
  std::vector<const float*> resampler_in;

  // Interleaved output FIFO: a ring of `channels` x capacity samples.
  std::vector<float> fifo;
  std::size_t fifo_frames = 0;  // capacity in frames (a power of two)
  std::size_t head = 0, count = 0;
  std::uint64_t drop = 0;           // output frames still to discard (the output of a seek's history)
  std::int64_t channel_frames = 0;  // input frames times channels handed to Rubber Band, padding aside

  Pipe(std::uint32_t n, const Tuning& t);
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  std::size_t preferred_start_pad() const;

  void fifo_reserve(std::size_t frames);
  void fifo_push_silence(std::size_t frames);
  // The frame `i` frames after the FIFO's head.
  const float* fifo_frame(std::size_t i) const { return &fifo[((head + i) & (fifo_frames - 1)) * channels]; }
  void fifo_skip(std::size_t frames);

  // Hands interleaved input of `stride` samples a frame (null: silence) to Rubber Band in interval-sized
  // pieces, its first `channels` channels (with `spread`, the frame's first sample on every channel),
  // through the resampler when transposing up and `resampled` holds.
  void feed(const float* input, std::size_t frames, std::uint32_t stride, const Tuning& t,
            bool resampled = true, bool spread = false);

  void set_time_ratio(const Tuning& t);

  // Rubber Band stretches by the time ratio times the pitch scale; the resampler takes the pitch scale
  // back out of the length. One made for the same scale is kept (and cleared when the history is).
  void configure(const Tuning& t, bool clear_history);

  // Clears history, then primes: silence in the FIFO, then Rubber Band's preferred start padding (given
  // to Rubber Band itself). libsoxr aligns its output with its input by itself, so the start delay is
  // Rubber Band's, resampled when the resampler follows it.
  void restart(const Tuning& t);

  // Discards the next `frames` output frames, those in the FIFO first.
  void drop_output(std::uint64_t frames);

  // Restarts, then takes `frames` of input as history, whose own output is never heard: the next input
  // frame comes out at output frame `latency`.
  void restart_with_history(const float* input, std::size_t frames, std::uint32_t stride, const Tuning& t);

 private:
  // Appends frames of `planes` to the FIFO, minus the frames still to drop.
  void push_planar(const std::vector<std::vector<float>>& planes, std::size_t n);
  // Moves everything Rubber Band has ready into the FIFO, through the resampler when transposing down.
  void drain();
};

}  // namespace zv::stretch
