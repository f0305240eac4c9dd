/*
 * Reads a set of tracks in equal blocks, stretches them when speed or pitch ask for it, and feeds
 * the result to one ring per track. A reader is opened and tuned, then positioned by a seek, then
 * read block by block, and the frames of each block are taken before the next read. The streams
 * functions do this for playback: they seek, make new rings and a play set, and let engine_pump
 * move blocks until the rings are full enough or the set has ended. Samples are interleaved
 * stereo, so buffer and ring sizes are twice the frame counts.
 */
#include "zorvane-audio/src/engine/track_stream.h"

#include <algorithm>
#include <cmath>

#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/engine/stretch_pool.h"
#include "zorvane-audio/src/engine/stretchers.h"
#include "zorvane-audio/src/stretch/stretch_error.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::audio {

namespace {

// fn(t) for every track t, spread over the reader's pool when it has one; the first failure in track
// order is the answer (the other tracks still ran: a failed reader is dropped whole).
template <typename Fn>
AudioResult<void> for_each_track(StretchedReader& r, std::size_t tracks, Fn&& fn) {
  r.failures.assign(tracks, std::nullopt);
  // Each call writes only the slot of its own track, so the pool's threads need no lock here.
  const auto one = [&](std::size_t t) {
    if (auto done = fn(t); !done.ok()) r.failures[t] = done.error();
  };
  if (r.pool != nullptr && tracks > 1) {
    // The pool answers false when a task threw; that has no slot in failures, so it becomes a
    // general stretch failure.
    if (!r.pool->run(tracks, one)) return stretch_failed(false);
  } else {
    for (std::size_t t = 0; t < tracks; ++t) one(t);
  }
  for (auto& f : r.failures)
    if (f) return zv::Err{std::move(*f)};
  return zv::Ok{};
}

}  // namespace

AudioResult<StretchedReader> stretched_reader_new(const std::vector<std::filesystem::path>& tracks,
                                                  uint32_t rate, double speed, double pitch,
                                                  StretchPool* pool) {
  StretchedReader r;
  r.pool = pool;
  r.rate = rate;
  // Tracks may finish opening in any order; each fills its own slot, and the sources are moved
  // into the reader in track order afterwards.
  std::vector<std::optional<ResampledSource>> opened(tracks.size());
  ZV_TRY(for_each_track(r, tracks.size(), [&](std::size_t t) -> AudioResult<void> {
    ZV_TRY_ASSIGN(ResampledSource src, source_open_resampled(tracks[t], rate));
    opened[t].emplace(std::move(src));
    return zv::Ok{};
  }));
  r.readers.reserve(tracks.size());
  for (auto& src : opened) r.readers.push_back(std::move(*src));
  r.got.assign(tracks.size(), 0);
  ZV_TRY(stretched_reader_retune(r, speed, pitch));
  return r;
}

void stretched_reader_make_processors(StretchedReader& r, std::size_t at_most) {
  const std::size_t have = r.stretchers.size();
  // With 5 tracks, 2 processors and at_most 2, this makes min(2, 5 - 2) = 2. The inner min keeps
  // the unsigned subtraction from wrapping when there are more processors than tracks.
  const std::size_t n = std::min(at_most, r.readers.size() - std::min(have, r.readers.size()));
  if (n == 0) return;
  std::vector<std::optional<Stretcher>> made(n);
  const auto ok = for_each_track(r, n, [&](std::size_t i) -> AudioResult<void> {
    ZV_TRY_ASSIGN(Stretcher st, stretcher_for_track(r.rate, 0.0));
    made[i].emplace(std::move(st));
    return zv::Ok{};
  });
  if (!ok.ok()) return;
  for (auto& m : made) r.stretchers.push_back(std::move(*m));
}

AudioResult<void> stretched_reader_retune(StretchedReader& r, double speed, double pitch) {
  const std::size_t n = r.readers.size();
  const auto [s, p] = normalize_speed_pitch(speed, pitch);
  // All progress counters go back to zero, since they count in blocks and latencies of the old
  // speed.
  r.out_offset = 0;
  r.produced = 0;
  r.total_input = 0;
  r.discard_remaining = 0;
  r.flush_remaining = 0;
  if (std::fabs(s - 1.0) < 1e-6 && std::fabs(p) < 1e-6) {
    r.mode = StretchedReader::Mode::Bypass;
    r.speed = 1.0;
    r.pitch = 0.0;
    r.input_buffers.assign(n, std::vector<float>(2 * kStreamBlockFrames, 0.0f));
    r.output_buffers.clear();
    return zv::Ok{};
  }
  // The input block scales with speed so that its output stays near 2048 frames: speed 1.25 reads
  // 2560 frames and gives 2048, speed 0.5 reads 1024 and gives 2048.
  const std::size_t b = std::max<std::size_t>(64, static_cast<std::size_t>(std::floor(2048.0 * s)));
  r.mode = StretchedReader::Mode::Normal;
  r.speed = s;
  r.pitch = p;
  // Making a processor costs tens of milliseconds: they are made side by side, and only the missing ones.
  std::vector<std::optional<Stretcher>> made(n);
  // Tracks below this index keep their processor and only change its pitch; the rest get a new
  // one.
  const std::size_t have = std::min(r.stretchers.size(), n);
  ZV_TRY(for_each_track(r, n, [&](std::size_t t) -> AudioResult<void> {
    // New processors wait in made, because growing the stretchers vector here would move elements
    // that other threads are using.
    if (t >= have) {
      ZV_TRY_ASSIGN(Stretcher st, stretcher_for_track(r.rate, p));
      made[t].emplace(std::move(st));
    } else if (!r.stretchers[t].set_pitch(static_cast<float>(p))) {
      return stretch_failed(true);
    }
    return zv::Ok{};
  }));
  // Drops any processors beyond the track count before the new ones are appended, which leaves
  // exactly one per track.
  r.stretchers.erase(r.stretchers.begin() + static_cast<std::ptrdiff_t>(have), r.stretchers.end());
  for (std::size_t t = have; t < n; ++t) r.stretchers.push_back(std::move(*made[t]));
  r.input_buffers.assign(n, std::vector<float>(2 * b, 0.0f));
  r.output_buffers.assign(n, std::vector<float>(2 * kOutputBlockFrames, 0.0f));
  return zv::Ok{};
}

std::size_t stretch_block_frames(const StretchedReader& r) noexcept {
  return r.input_buffers.empty() ? kStreamBlockFrames : r.input_buffers.front().size() / 2;
}

AudioResult<BlockRead> stretch_read_block(StretchedReader& r, std::size_t n, bool looping) {
  // A request larger than the input buffers is cut to what they hold; the caller learns the real
  // count from consumed.
  const std::size_t h = std::min(n, stretch_block_frames(r));
  const bool bypass = r.mode == StretchedReader::Mode::Bypass;
  // Output frames of this block from the running input count, so that the fractions never drift; long
  // double keeps the quotients exact enough for the floors at any realistic length.
  std::size_t produced = 0;
  if (!bypass) {
    const long double speed = r.speed;
    const long double t0 = static_cast<long double>(r.total_input);
    const long double t1 = t0 + static_cast<long double>(h);
    // At speed 1.5, three blocks of 1000 frames give 666, 667 and 667, together exactly 3000 / 1.5
    // = 2000. Rounding each block by itself would lose a frame here.
    const auto a = static_cast<uint64_t>(std::floor(t1 / speed) - std::floor(t0 / speed));
    produced = static_cast<std::size_t>(std::min<uint64_t>(a, kOutputBlockFrames));
  }
  // Every track reads and stretches on its own; only what follows needs them all.
  r.got.resize(r.readers.size());
  ZV_TRY(for_each_track(r, r.readers.size(), [&](std::size_t t) -> AudioResult<void> {
    auto& in = r.input_buffers[t];
    ZV_TRY_ASSIGN(std::size_t got, source_read_resampled(r.readers[t], std::span<float>(in.data(), 2 * h)));
    // A track that ran out is padded with silence, so shorter tracks stay in step with the longest
    // and no samples of the previous block are heard again.
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(2 * got),
              in.begin() + static_cast<std::ptrdiff_t>(2 * h), 0.0f);
    r.got[t] = got;
    if (!bypass && !r.stretchers[t].process(std::span<const float>(in.data(), 2 * h),
                                            std::span<float>(r.output_buffers[t].data(), 2 * produced)))
      return stretch_failed(false);
    return zv::Ok{};
  }));
  std::size_t f = 0;
  // The longest track decides the end: with 2048, 500 and 0 frames read, f is 2048 and the set
  // goes on.
  for (std::size_t got : r.got) f = std::max(f, got);
  BlockRead out;
  out.consumed = h;
  if (bypass) {
    r.out_offset = 0;
    // A looping block keeps its full length, silence included, so the loop does not shrink when
    // the tracks end before it does. Otherwise the last block stops with the longest track.
    r.produced = looping ? h : f;
    out.produced = r.produced;
    out.ended = !looping && f < h;
    return out;
  }
  if (!looping && f < h) {
    // When the sources run dry, the stretchers still hold sound. The silence needed to push it out
    // is worked out once, in input frames: latencies of 1000 in and 800 out at speed 1.25 need
    // 1000 + 800 * 1.25 = 2000.
    if (r.mode != StretchedReader::Mode::Flushing) {
      const auto& st = r.stretchers.front();
      r.flush_remaining =
          static_cast<uint64_t>(std::max(0, st.input_latency())) +
          static_cast<uint64_t>(std::ceil(static_cast<double>(st.output_latency()) * r.speed));
      r.mode = StretchedReader::Mode::Flushing;
    }
    // Only the padded part of the block counts as flushing: a block of 2560 with 2000 real frames
    // takes off 560.
    r.flush_remaining -= std::min<uint64_t>(r.flush_remaining, h - f);
  }
  r.total_input += h;
  // Output that precedes the sought frame is dropped, over several blocks if need be. With 3000 to
  // drop and blocks of 2048, the first block yields nothing and the second starts at offset 952
  // with 1096 frames left.
  const std::size_t dropped = static_cast<std::size_t>(std::min<uint64_t>(produced, r.discard_remaining));
  r.discard_remaining -= dropped;
  r.out_offset = dropped;
  r.produced = produced - dropped;
  out.produced = r.produced;
  out.ended = r.mode == StretchedReader::Mode::Flushing && r.flush_remaining == 0;
  return out;
}

// The span refers to the reader's buffers and holds good only until the next read, seek or retune.
std::span<const float> stretch_take_frames(const StretchedReader& r, std::size_t track) noexcept {
  if (track >= r.input_buffers.size()) return {};
  if (r.mode == StretchedReader::Mode::Bypass) return {r.input_buffers[track].data(), 2 * r.produced};
  return {r.output_buffers[track].data() + 2 * r.out_offset, 2 * r.produced};
}

AudioResult<uint64_t> stretch_reader_seek(StretchedReader& r, uint64_t w) {
  r.out_offset = 0;
  r.produced = 0;
  const bool bypass = r.mode == StretchedReader::Mode::Bypass;
  // The first processor's latency serves for every track, since all are made for the same rate and
  // pitch.
  const auto e = bypass || r.stretchers.empty()
                     ? std::size_t{0}
                     : static_cast<std::size_t>(std::max(0, r.stretchers.front().input_latency()));
  ZV_TRY(for_each_track(r, r.readers.size(), [&](std::size_t t) -> AudioResult<void> {
    ZV_TRY(source_seek_resampled(r.readers[t], w));
    if (bypass) return zv::Ok{};
    // Starts as silence, so a seek near the end of a track, where fewer frames can be read, still
    // hands over a full pre-roll.
    std::vector<float> preroll(2 * e, 0.0f);
    if (e > 0) ZV_TRY(source_read_resampled(r.readers[t], std::span<float>(preroll)));
    if (!r.stretchers[t].seek(preroll, r.speed)) return stretch_failed(false);
    return zv::Ok{};
  }));
  if (bypass) return w;
  r.total_input = 0;
  r.discard_remaining = static_cast<uint64_t>(std::max(0, r.stretchers.front().output_latency()));
  r.flush_remaining = 0;
  // Leaves flushing behind, so a set that had played to its end can be read again.
  r.mode = StretchedReader::Mode::Normal;
  // The sources now stand past the pre-roll, though the first frame heard will be w.
  return w + e;
}

std::size_t stream_capacity(uint32_t rate, bool stretching) noexcept {
  // 48000 Hz gives 48000 frames, or 96000 when stretching; 8000 Hz is lifted to 8192.
  const std::size_t second = std::max<std::size_t>(8192, rate);
  return stretching ? 2 * second : second;
}

std::size_t streams_fill(const TrackStreams& s) noexcept {
  std::size_t free = s.capacity;
  // Ring space is counted in samples, hence the halving; the ring with the least room decides, as
  // in engine_pump.
  for (const auto& ring : s.rings) free = std::min(free, ring->free_space() / 2);
  return s.rings.empty() ? 0 : s.capacity - free;
}

AudioResult<void> engine_pump(TrackStreams& s, bool priming, std::size_t target,
                              std::chrono::steady_clock::time_point deadline) {
  if (!s.ended || s.ended->finished.load()) return zv::Ok{};
  // One call reads at most a ring's worth of output (plus a block): a reader slower than real time would
  // otherwise keep the control thread here for good, away from its commands and publications.
  uint64_t budget =
      static_cast<uint64_t>(std::ceil(static_cast<double>(s.capacity) * std::fmax(s.reader.speed, 1.0))) +
      stretch_block_frames(s.reader);
  const bool timed = deadline != std::chrono::steady_clock::time_point::max();
  for (;;) {
    if (budget == 0) return zv::Ok{};
    // Measured anew for each block, because the callback drains the rings while this loop fills
    // them.
    std::size_t free = s.capacity;
    for (const auto& ring : s.rings) free = std::min(free, ring->free_space() / 2);
    if (free < kStreamBlockFrames) return zv::Ok{};
    if (priming && s.capacity - free >= target) return zv::Ok{};
    // With a capacity of 96000, a late pump that is not priming still goes on until 24000 frames
    // are queued.
    if (timed && std::chrono::steady_clock::now() >= deadline &&
        (priming || s.capacity - free >= s.capacity / 4))
      return zv::Ok{};

    std::size_t block = stretch_block_frames(s.reader);
    if (s.loop_active) {
      if (s.position >= s.loop_end) {
        // Only the sources jump back. The stretchers run on across the seam, so it costs no new
        // pre-roll and no dropped output.
        for (auto& src : s.reader.readers) ZV_TRY(source_seek_resampled(src, s.loop_start));
        s.position = s.loop_start;
      }
      // Ends the block exactly on the loop end: at position 98500 with the end at 100000, only
      // 1500 frames are read. The wrap above guarantees that the difference is positive.
      block = static_cast<std::size_t>(std::min<uint64_t>(block, s.loop_end - s.position));
    }
    ZV_TRY_ASSIGN(BlockRead got, stretch_read_block(s.reader, block, s.loop_active));
    for (std::size_t t = 0; t < s.rings.size(); ++t) {
      const auto frames = stretch_take_frames(s.reader, t);
      auto& ring = *s.rings[t];
      // The even count keeps left and right samples paired in the ring.
      ring.push_some(frames.data(), std::min(frames.size(), ring.free_space() & ~std::size_t{1}));
    }
    s.position += got.consumed;
    // Takes off at least 1, so the budget runs down whatever a block consumed.
    budget -= std::min<uint64_t>(budget, std::max<std::size_t>(got.consumed, 1));
    if (got.ended) {
      // Set after the last frames are pushed, so whoever sees the flag finds them already in the
      // rings.
      s.ended->finished.store(true);
      return zv::Ok{};
    }
    // A block that moves nothing forward would spin here for ever.
    if (got.consumed == 0 && got.produced == 0) return zv::Ok{};
  }
}

AudioResult<std::unique_ptr<PlaySet>> streams_begin(TrackStreams& s, uint64_t w, uint32_t rate,
                                                    std::optional<std::pair<double, double>> loop,
                                                    const std::vector<std::shared_ptr<TrackMix>>& mix) {
  const double r = static_cast<double>(rate);
  if (loop) {
    s.loop_start = loop->first > 0.0 ? zv::sat_cast<uint64_t>(std::round(loop->first * r)) : 0;
    s.loop_end = loop->second > 0.0 ? zv::sat_cast<uint64_t>(std::round(loop->second * r)) : 0;
    // A start at or past the loop end plays on without looping, and an empty or reversed loop is
    // ignored.
    s.loop_active = w < s.loop_end && s.loop_start < s.loop_end;
  } else {
    s.loop_start = 0;
    s.loop_end = std::numeric_limits<uint64_t>::max();
    s.loop_active = false;
  }
  ZV_TRY_ASSIGN(s.position, stretch_reader_seek(s.reader, w));
  // A new status object, so a play set from an earlier start keeps its own finished flag.
  s.ended = std::make_shared<StreamStatus>();

  auto state = std::make_unique<PlaySet>();
  const std::size_t n = std::min(s.reader.readers.size(), mix.size());
  s.rings.clear();
  for (std::size_t i = 0; i < n; ++i) {
    // New rings rather than cleared ones: an earlier play set may still share the old ones with
    // the callback.
    auto ring = std::make_shared<SpscRing<float>>(2 * s.capacity);
    s.rings.push_back(ring);
    state->tracks.push_back(TrackSlot{ring, mix[i], {}, {}});
  }
  state->looping = s.loop_active;
  state->loop_start = s.loop_start;
  state->loop_end = s.loop_end;
  state->status = s.ended;
  state->start_frame = w;
  state->ratio = s.speed;
  state->fraction = 0.0;
  return state;
}

AudioResult<std::unique_ptr<PlaySet>> streams_position(TrackStreams& s, double x, uint32_t rate,
                                                       std::optional<std::pair<double, double>> loop,
                                                       const std::vector<std::shared_ptr<TrackMix>>& mix) {
  // Zero, negative and NaN times all start at frame 0; 1.5 seconds at 48000 Hz is frame 72000.
  const uint64_t w = x > 0.0 ? zv::sat_cast<uint64_t>(std::round(x * static_cast<double>(rate))) : 0;
  ZV_TRY_ASSIGN(std::unique_ptr<PlaySet> state, streams_begin(s, w, rate, loop, mix));
  // A stretched set is heard after a quarter second of stretch work; the pump fills the rest later.
  const bool stretching = s.reader.mode != StretchedReader::Mode::Bypass;
  // At 48000 Hz a stretched set is primed with 12000 frames. In bypass priming is off, so the
  // target is not looked at and the pump goes on until less than a block is free.
  ZV_TRY(engine_pump(s, stretching, stretching ? stream_capacity(rate) / 4 : s.capacity));
  return state;
}

}  // namespace zv::audio
