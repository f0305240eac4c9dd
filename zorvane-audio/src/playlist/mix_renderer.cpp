#include "zorvane-audio/src/playlist/mix_renderer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "zorvane-audio/src/engine/track_stream.h"
#include "zorvane-audio/src/playlist/chunk_writer.h"
#include "zorvane-audio/src/render/render.h"
#include "zorvane-audio/src/render/render_writer.h"
#include "zorvane-dsp/src/lib/levels.h"
#include "zorvane-dsp/src/master/master_chain.h"

namespace zv::audio {
namespace {

constexpr std::size_t kBlockFrames = 2048;
constexpr double kMinFadeSeconds = 0.005;

// A segment's reader exists only while the segment overlaps the blocks being mixed: a long playlist
// holds open files and decoders for the few segments around the current block, not for all of them.
struct Slot {
  std::optional<StretchedReader> reader;
  std::vector<float> pending;  // interleaved stereo, read but not yet mixed
  bool ended = false;
};

uint64_t round_frames(double x) noexcept {
  if (!(x > 0.0)) return 0;
  const double r = std::round(x);  // half away from zero
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

AudioResult<void> open_slot(Slot& slot, const MixSegment& s, uint32_t rate) {
  ZV_TRY_ASSIGN(StretchedReader r, stretch_reader_new(s.path, rate, s.speed, 0.0));
  ZV_TRY(stretch_reader_seek(r, seconds_to_frames(s.start, rate)));
  slot.reader = std::move(r);
  slot.pending.clear();
  slot.ended = false;
  return zv::Ok{};
}

// Brings the pending buffer to at least `samples`, padding with silence once the song has ended.
AudioResult<void> fill_slot(Slot& slot, std::size_t samples) {
  StretchedReader& r = *slot.reader;
  while (slot.pending.size() < samples && !slot.ended) {
    ZV_TRY_ASSIGN(const BlockRead got, stretch_read_block(r, stretch_block_frames(r), false));
    const std::span<const float> produced = stretch_take_frames(r, 0);
    slot.pending.insert(slot.pending.end(), produced.begin(), produced.end());
    slot.ended = got.ended;
  }
  if (slot.pending.size() < samples) slot.pending.resize(samples, 0.0f);
  return zv::Ok{};
}

void add_segment(std::span<float> mix, const Slot& slot, const MixSegment& s, const SegmentFrames& f,
                 uint64_t from, std::size_t offset, std::size_t m) {
  const float* src = slot.pending.data();
  float* out = mix.data() + 2 * offset;
  // Between the fades the gain is the segment's alone: a plain loop that vectorises.
  const uint64_t plain_from = f.fade_in;
  const uint64_t plain_to = f.length > f.fade_out ? f.length - f.fade_out : 0;
  if (from >= plain_from && from + m <= plain_to) {
    const float g = s.gain;
    for (std::size_t k = 0; k < 2 * m; ++k) out[k] += g * src[k];
    return;
  }
  for (std::size_t k = 0; k < m; ++k) {
    const uint64_t q = from + k;
    float g = s.gain;
    if (q < f.fade_in)
      g *= crossfade_gain(s.curve_in, static_cast<double>(q) / static_cast<double>(f.fade_in));
    if (f.length - q <= f.fade_out)
      g *= crossfade_gain(s.curve_out,
                          static_cast<double>(f.length - q - 1) / static_cast<double>(f.fade_out));
    out[2 * k] += g * src[2 * k];
    out[2 * k + 1] += g * src[2 * k + 1];
  }
}

}  // namespace

uint64_t seconds_to_frames(double seconds, uint32_t rate) noexcept {
  return round_frames(std::max(seconds, 0.0) * static_cast<double>(rate));
}

SegmentFrames mix_segment_frames(const MixSegment& s, uint32_t rate) noexcept {
  const double r = static_cast<double>(rate);
  SegmentFrames f;
  f.first = round_frames(std::max(s.at, 0.0) * r);
  f.length = round_frames(std::max((s.end - s.start) / s.speed, 0.0) * r);
  f.fade_in = std::max<uint64_t>(round_frames(std::max(s.fade_in, kMinFadeSeconds) * r), 1);
  f.fade_out = std::max<uint64_t>(round_frames(std::max(s.fade_out, kMinFadeSeconds) * r), 1);
  return f;
}

dsp::Mastering mix_mastering() {
  dsp::Mastering m;
  m.on = true;
  m.limiter.on = true;
  m.limiter.ceilingDb = -1.0f;
  m.limiter.releaseMs = 150.0f;
  return m;
}

AudioResult<MixOutcome> playlist_render_mix(const std::vector<MixSegment>& segments, uint32_t rate,
                                            const std::filesystem::path& target,
                                            const MixProgress& progress) {
  if (segments.empty()) return audio_err("playlist.empty");
  auto folder = OpenFolder::open(target.parent_path());
  if (!folder.ok()) return audio_err("export.writeFailed", folder.error().text());
  return playlist_render_mix(segments, rate, RenderDest{folder.value(), target.filename()}, progress);
}

AudioResult<MixOutcome> playlist_render_mix(const std::vector<MixSegment>& segments, uint32_t rate,
                                            const RenderDest& target, const MixProgress& progress) {
  if (segments.empty()) return audio_err("playlist.empty");
  // Every failure from here drops the writer, which deletes its part file; the target is never touched
  // before the final rename.
  ZV_TRY_ASSIGN(RenderWriter w, render_writer_create(target, rate, ExportFormat::Float32));
  w.data_limit = kMixDataLimit;

  std::vector<SegmentFrames> frames(segments.size());
  uint64_t total = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    frames[i] = mix_segment_frames(segments[i], rate);
    const uint64_t e =
        frames[i].first > UINT64_MAX - frames[i].length ? UINT64_MAX : frames[i].first + frames[i].length;
    total = std::max(total, e);
  }
  // Before any audio is read: a timeline the header cannot describe would be hours of wasted work.
  if (total > kMixDataLimit / 8) return audio_err("export.tooLarge", std::to_string(total));

  dsp::MasterChain chain = dsp::master_chain_build(rate, mix_mastering());
  const uint64_t delay = dsp::master_chain_latency(chain);
  std::vector<Slot> slots(segments.size());
  std::vector<float> mix(2 * kBlockFrames);
  float peak = 0.0f;
  // Declared after the writer it writes through: on every early return it stops before the writer goes.
  ChunkWriter out(w, delay);
  const auto write_failed = [&out]() -> zv::Err<AudioError> {
    auto r = out.finish();
    return zv::Err<AudioError>{r.ok() ? AudioError{"export.writeFailed"} : r.error()};
  };

  for (uint64_t b = 0; b < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(total - b, kBlockFrames));
    const std::span<float> block(mix.data(), 2 * n);
    std::fill(block.begin(), block.end(), 0.0f);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const SegmentFrames& f = frames[i];
      const uint64_t e = f.first + f.length;
      if (f.first >= b + n) continue;
      Slot& slot = slots[i];
      if (e <= b) {
        if (slot.reader) slot = Slot{};
        continue;
      }
      if (!slot.reader) ZV_TRY(open_slot(slot, segments[i], rate));
      const uint64_t o = std::max(b, f.first);
      const std::size_t m = static_cast<std::size_t>(std::min(e, b + n) - o);
      ZV_TRY(fill_slot(slot, 2 * m));
      add_segment(block, slot, segments[i], f, o - f.first, static_cast<std::size_t>(o - b), m);
      slot.pending.erase(slot.pending.begin(), slot.pending.begin() + static_cast<std::ptrdiff_t>(2 * m));
    }
    const float block_peak = dsp::buffer_peak(block);
    dsp::master_chain_process(chain, block);
    if (!out.add(block)) return write_failed();
    if (progress.report)
      progress.report(static_cast<double>(b + n) / static_cast<double>(total), "playlist.rendering");
    if (progress.checkpoint && !progress.checkpoint()) return audio_err("jobs.cancelled");
    if (!std::isnan(block_peak)) peak = std::max(peak, block_peak);
    b += n;
  }

  // The chain's look-ahead: its first D output frames were dropped above, D frames of silence push the
  // last D frames of the timeline out, so the file stays aligned with the timeline.
  for (uint64_t left = delay; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, kBlockFrames));
    const std::span<float> block(mix.data(), 2 * n);
    std::fill(block.begin(), block.end(), 0.0f);
    dsp::master_chain_process(chain, block);
    if (!out.add(block)) return write_failed();
    left -= n;
  }

  ZV_TRY(out.finish());
  ZV_TRY_ASSIGN(const RenderFileResult done, render_writer_finish(w));
  return MixOutcome{done.frames, peak};
}

}  // namespace zv::audio
