#include "zorvane-audio/src/render/render.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "zorvane-dsp/src/lib/levels.h"
#include "zorvane-dsp/src/loudness/loudness_meter.h"

namespace zv::audio {
namespace {

constexpr std::size_t kTailBlockFrames = 2048;
constexpr float kTailSilence = 1e-5f;
constexpr uint64_t kTailSeconds = 10;

// The block loop shared by every render. `consume` takes each block of chain output (interleaved stereo)
// and `after` reports progress and runs the checkpoint.
template <typename Consume, typename After>
AudioResult<void> run_blocks(OfflineMixer& m, Consume&& consume, After&& after) {
  for (;;) {
    ZV_TRY_ASSIGN(const MixedBlock b, offline_mix_block(m));
    if (b.frames == 0 && b.ended) break;
    const std::span<float> block(m.mix.data(), 2 * b.frames);
    dsp::master_chain_process(m.chain, block);
    ZV_TRY(consume(std::span<const float>(block)));
    ZV_TRY(after());
    if (b.ended) break;
  }

  // The look-ahead still held in the chain always comes out, in blocks of its own; the effect tail then
  // runs in whole blocks until its first silent one, for at most ten seconds. Mixing the two in one block
  // would write up to a block of silence after material that has no tail to give.
  uint64_t r = dsp::master_chain_latency(m.chain);
  uint64_t t = m.has_tail ? kTailSeconds * m.rate : 0;
  if (m.mix.size() < 2 * kTailBlockFrames) m.mix.resize(2 * kTailBlockFrames);
  while (r + t > 0) {
    const uint64_t frames = std::min<uint64_t>(r > 0 ? r : t, kTailBlockFrames);
    const std::span<float> block(m.mix.data(), 2 * frames);
    std::fill(block.begin(), block.end(), 0.0f);
    dsp::master_chain_process(m.chain, block);
    if (r == 0 && dsp::buffer_peak(block) < kTailSilence) break;
    ZV_TRY(consume(std::span<const float>(block)));
    ZV_TRY(after());
    const uint64_t from_r = std::min(frames, r);
    r -= from_r;
    t -= frames - from_r;
  }
  return zv::Ok{};
}

AudioResult<void> pass_checkpoint(const RenderProgress& p) {
  if (p.checkpoint && !p.checkpoint()) return audio_err("jobs.cancelled");
  return zv::Ok{};
}

enum class ProgressKind { Mix, Track };

// `Dest` is a RenderDest or a path; the writer is made once the mixer is built, so that a mixer's error
// comes before anything is created.
template <typename Dest>
AudioResult<RenderFileResult> render_file(const RenderInput& in, ExportFormat format, const Dest& dest,
                                          const RenderProgress& p, ProgressKind kind) {
  ZV_TRY_ASSIGN(OfflineMixer m,
                offline_mixer_new(in.tracks, in.master_gain, in.rate, in.speed, in.semitones, in.mastering));
  ZV_TRY_ASSIGN(RenderWriter w, render_writer_create(dest, in.rate, format, p.temporary));
  uint64_t skip = dsp::master_chain_latency(m.chain);

  const auto consume = [&](std::span<const float> block) -> AudioResult<void> {
    ZV_TRY(render_write_block(w, block, skip));
    return zv::Ok{};
  };
  const auto after = [&]() -> AudioResult<void> {
    if (p.report) {
      const double written = static_cast<double>(w.result().frames);
      if (kind == ProgressKind::Mix) {
        const double f = p.expected_frames == 0.0 ? 1.0 : std::fmin(written / p.expected_frames, 1.0);
        p.report(f * p.share, "export.rendering");
      } else {
        const double f = std::fmin(written / std::fmax(p.expected_frames, 1.0), 1.0);
        p.report((static_cast<double>(p.index) + f) / static_cast<double>(std::max<std::size_t>(p.count, 1)),
                 "export.renderingTracks");
      }
    }
    return pass_checkpoint(p);
  };
  // Any failure from here drops the writer, which deletes its part file.
  ZV_TRY(run_blocks(m, consume, after));
  return render_writer_finish(w);
}

}  // namespace

AudioResult<RenderFileResult> render_project_mix(const RenderInput& input, ExportFormat format,
                                                 const RenderDest& dest, const RenderProgress& progress) {
  return render_file(input, format, dest, progress, ProgressKind::Mix);
}

AudioResult<RenderFileResult> render_project_mix(const RenderInput& input, ExportFormat format,
                                                 const std::filesystem::path& dest,
                                                 const RenderProgress& progress) {
  return render_file(input, format, dest, progress, ProgressKind::Mix);
}

AudioResult<RenderFileResult> render_project_tracks(const RenderInput& input, ExportFormat format,
                                                    const RenderDest& dest, const RenderProgress& progress) {
  return render_file(input, format, dest, progress, ProgressKind::Track);
}

AudioResult<RenderFileResult> render_project_tracks(const RenderInput& input, ExportFormat format,
                                                    const std::filesystem::path& dest,
                                                    const RenderProgress& progress) {
  return render_file(input, format, dest, progress, ProgressKind::Track);
}

AudioResult<MeasureResult> render_measure(const RenderInput& in, const RenderProgress& p) {
  ZV_TRY_ASSIGN(OfflineMixer m,
                offline_mixer_new(in.tracks, in.master_gain, in.rate, in.speed, in.semitones, in.mastering));
  dsp::LoudnessMeter meter = dsp::loudness_meter_new(in.rate, true);
  uint64_t skip = dsp::master_chain_latency(m.chain);
  MeasureResult out;
  const auto consume = [&](std::span<const float> block) -> AudioResult<void> {
    const std::size_t frames = block.size() / 2;
    const std::size_t d = static_cast<std::size_t>(std::min<uint64_t>(skip, frames));
    skip -= d;
    // Unclamped: clamping here would under-report material above full scale, and the gains derived
    // from this measure would then drive it into clipping. Only the file writers clamp.
    dsp::loudness_meter_push(meter, block.subspan(2 * d));
    out.frames += frames - d;
    return zv::Ok{};
  };
  const auto after = [&]() -> AudioResult<void> {
    if (p.report) {
      const double f = std::fmin(static_cast<double>(out.frames) / std::fmax(p.expected_frames, 1.0), 1.0);
      p.report((static_cast<double>(p.index) + f) / static_cast<double>(std::max<std::size_t>(p.count, 1)),
               p.step);
    }
    return pass_checkpoint(p);
  };
  ZV_TRY(run_blocks(m, consume, after));
  out.integrated_lufs = dsp::loudness_integrated(meter);
  out.true_peak = dsp::loudness_max_true_peak(meter);
  return out;
}

AudioResult<StretchedReader> stretch_reader_new(const std::filesystem::path& path, uint32_t rate,
                                                double speed, double semitones) {
  return stretched_reader_new({path}, rate, speed, semitones);
}

}  // namespace zv::audio
