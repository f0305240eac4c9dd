#include "zorvane-audio/src/engine/speed_change.h"

#include <algorithm>
#include <cmath>

#include "zorvane-audio/src/engine/thread_priority.h"
#include "zorvane-audio/src/mixer/mixer.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::audio {
namespace {

// How far ahead of the position a build starts: about as long as the last builds took, so that the new
// streams are ready when the position gets there (earlier, the mixer waits; later, it drops what the
// position has passed, which was stretched for nothing). A large session on a small machine takes most
// of a second; the playing rings (two seconds when stretched) last that long.
constexpr double kLeadMinMs = 20.0;
constexpr double kLeadMaxMs = 1000.0;
// Work per step, so that the loop keeps taking commands (a newer change) while a build runs.
constexpr auto kStepBudget = std::chrono::milliseconds(8);

std::vector<std::shared_ptr<TrackMix>> mix_entries(EngineState& st) {
  std::lock_guard lock(st.track_mix->mutex);
  return st.track_mix->entries;
}

void fail(EngineState& st, AudioError e) {
  engine_order(st, order::Transport{false});
  st.error = std::move(e);
  // The streams that play keep their values, so asking again retries.
  if (st.set->streams) {
    st.set->speed = st.set->streams->speed;
    st.set->pitch = st.set->streams->pitch;
  }
  st.set->pending.reset();  // its readers may be half made: dropped, not kept
}

std::size_t frames_over(uint64_t timeline_frames, double ratio) {
  return zv::sat_cast<std::size_t>(static_cast<double>(timeline_frames) / (ratio > 0.0 ? ratio : 1.0));
}

}  // namespace

void engine_keep_spare(LoadedSet& set, StretchedReader&& r) {
  if (set.spare && set.spare->stretchers.size() > r.stretchers.size()) return;
  set.spare.emplace(std::move(r));
}

void engine_cancel_speed_change(EngineState& st) {
  if (!st.set || !st.set->pending) return;
  StretchedReader r = std::move(st.set->pending->streams.reader);
  st.set->pending.reset();
  engine_keep_spare(*st.set, std::move(r));
}

void engine_begin_speed_change(EngineState& st) {
  PriorityScope raised;
  engine_cancel_speed_change(st);
  LoadedSet& set = *st.set;
  const TrackStreams& old = *set.streams;
  const uint32_t rate = st.output->rate;
  const auto began = std::chrono::steady_clock::now();
  auto reader = engine_take_reader(st);
  if (!reader.ok()) return fail(st, reader.error());
  const auto [speed, pitch] = normalize_speed_pitch(set.speed, set.pitch);
  TrackStreams s;
  s.reader = std::move(reader).value();
  s.capacity = stream_capacity(rate, s.reader.mode != StretchedReader::Mode::Bypass);
  s.speed = speed;
  s.pitch = pitch;

  const double lead = std::clamp(st.speed_change_ms, kLeadMinMs, kLeadMaxMs) / 1000.0;
  uint64_t w = engine_transport(st).position +
               zv::sat_cast<uint64_t>(std::round(lead * static_cast<double>(rate) * old.speed));
  if (old.loop_active && old.loop_end > old.loop_start && w >= old.loop_end)
    w = old.loop_start + (w - old.loop_end) % (old.loop_end - old.loop_start);
  auto state = streams_begin(s, w, rate, set.loop, mix_entries(st));
  if (!state.ok()) return fail(st, state.error());
  state.value()->align = pitch == old.pitch;  // a speed change: the two sets carry the same partials
  set.pending.emplace(PendingStreams{std::move(s), std::move(state).value(), w, began});
}

void engine_advance_speed_change(EngineState& st) {
  if (!st.set || !st.set->pending) return;
  LoadedSet& set = *st.set;
  if (!st.output || !set.streams || set.pending->streams.reader.rate != st.output->rate) {
    engine_cancel_speed_change(st);  // the output went: its reopen rebuilds the streams
    return;
  }
  const TransportView t = engine_transport(st);
  if (!t.playing) {
    // Nothing sounds, so nothing to cross-fade: the streams are rebuilt at the position.
    engine_cancel_speed_change(st);
    if (auto r = engine_rebuild_streams(st, engine_current_position(st)); !r.ok()) fail(st, r.error());
    return;
  }
  PendingStreams& p = *set.pending;
  TrackStreams& next = p.streams;
  TrackStreams& old = *set.streams;
  const uint32_t rate = st.output->rate;
  const auto deadline = std::chrono::steady_clock::now() + kStepBudget;

  // What the position has already passed is dropped at the hand-over; the margin is what then plays
  // before the pump's next turn tops the rings up.
  const std::size_t late =
      t.position > p.start_frame ? frames_over(t.position - p.start_frame, next.speed) : 0;
  const auto margin = static_cast<std::size_t>(kHandoverMargin * rate);
  // Passed by the position before its rings were ready, a build would have to stretch what is dropped
  // besides what plays: where the machine stretches both sets at less than twice real time, it never
  // catches up and the change is never heard. It starts again further ahead, with the lead it lacked.
  if (late > margin && streams_fill(next) < late + margin && !next.ended->finished.load()) {
    const double spent =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p.began).count();
    st.speed_change_ms = std::max(st.speed_change_ms, 1.5 * spent);
    engine_begin_speed_change(st);
    return;
  }
  const std::size_t need = std::min(late + margin, next.capacity - kStreamBlockFrames);
  if (streams_fill(next) < need && !next.ended->finished.load()) {
    if (auto r = engine_pump(next, true, need, deadline); !r.ok()) return fail(st, r.error());
    if (streams_fill(next) < need && !next.ended->finished.load()) return;
  }
  // The playing rings must last until the start frame and through the cross-fade.
  const std::size_t until =
      (p.start_frame > t.position ? frames_over(p.start_frame - t.position, old.speed) : 0) +
      rate * kCrossfadeMs / 1000 + rate / 50;
  if (streams_fill(old) < until && !old.ended->finished.load()) {
    if (auto r = engine_pump(old, false, 0, deadline); !r.ok()) {
      old.ended->finished.store(true);
      st.error = r.error();
    }
    if (streams_fill(old) < until && !old.ended->finished.load()) return;
  }

  if (!engine_order(st, order::Crossfade{p.set.get()}))
    return fail(st, AudioError{"audio.deviceFailed", "le périphérique ne répond plus"});
  p.set.release();  // the mixer owns it until it hands it back
  const double took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p.began).count();
  st.speed_change_ms = 0.5 * st.speed_change_ms + 0.5 * took;
  StretchedReader before = std::move(old.reader);
  set.streams.emplace(std::move(next));
  set.pending.reset();
  engine_keep_spare(set, std::move(before));
}

}  // namespace zv::audio
