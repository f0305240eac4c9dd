#include "zorvane-audio/src/engine/control_thread.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <type_traits>

#include "zorvane-audio/src/engine/load_length.h"
#include "zorvane-audio/src/engine/speed_change.h"
#include "zorvane-audio/src/engine/thread_priority.h"

namespace zv::audio {
namespace {

constexpr auto kPublishSpacing = std::chrono::milliseconds(33);
constexpr double kEndMargin = 0.01;  // play or count in from this close to the end restarts at 0
constexpr double kShortestLoop = 0.05;
constexpr auto kDeviceLostPoll = std::chrono::milliseconds(50);
constexpr auto kBuildPoll = std::chrono::milliseconds(1);
// Ring filling per turn once every ring holds a quarter of its capacity (engine_pump).
constexpr auto kPumpBudget = std::chrono::milliseconds(15);

bool near_end(const EngineState& st) {
  return st.set && st.set->duration > 0.0 && engine_current_position(st) >= st.set->duration - kEndMargin;
}

void handle_load(EngineState& st, cmd::Load& c) {
  AudioResult<void> answer = zv::Ok{};
  double duration = 0.0;
  bool reached = false;
  std::optional<AudioError> open_warning;  // what the open of this load reported
  if (c.tracks.empty()) {
    answer = audio_err("audio.unsupported", "aucune piste");
  } else {
    for (const auto& t : c.tracks) {
      auto len = track_length(t);
      if (!len.ok()) {
        answer = zv::Err{len.error()};
        break;
      }
      duration = std::fmax(duration, len.value());  // a NaN length is ignored
    }
    if (answer.ok() && !st.output) {
      if (auto opened = engine_open_output(st); !opened.ok()) {
        answer = zv::Err{opened.error()};
      } else {
        open_warning = st.error;
      }
    }
    reached = answer.ok();
  }
  if (reached) {
    engine_order(st, order::Transport{false});
    mastering_settings_write(*st.shared, mastering_settings_read(*st.shared));
    std::vector<std::shared_ptr<TrackMix>> entries;
    for (std::size_t i = 0; i < c.tracks.size(); ++i) entries.push_back(std::make_shared<TrackMix>());
    {
      std::lock_guard lock(st.track_mix->mutex);
      st.track_mix->entries = std::move(entries);
    }
    st.load_counter += 1;
    st.reopen_pending = false;
    // The load clears the previous error, but the warning of the device it just opened stays visible.
    st.error = open_warning;
    st.set.reset();
    LoadedSet set;
    set.tracks = std::move(c.tracks);
    set.generation = st.load_counter;
    set.duration = duration;
    st.set.emplace(std::move(set));
    if (auto built = engine_rebuild_streams(st, 0.0); built.ok()) {
      if (c.autoplay) engine_order(st, order::Transport{true});
    } else {
      answer = zv::Err{built.error()};
    }
  }
  engine_publish(st);
  c.reply.send(std::move(answer));
}

void handle_metronome_start(EngineState& st, bool start_playback, bool stop_after) {
  if (!st.output) {
    if (st.reopen_pending && st.set) {
      // A pending reopen with tracks loaded: reopen and rebuild them at the held position.
      engine_reopen_output(st);
      if (!st.output) return;
    } else {
      st.reopen_pending = false;
      if (auto opened = engine_open_output(st); !opened.ok()) {
        st.error = opened.error();
        return;
      }
    }
  }
  bool starts = false;
  if (start_playback && st.set) {
    engine_order(st, order::Transport{false});
    if (near_end(st)) engine_seek_to(st, 0.0);
    starts = true;
  }
  // A start plays the newest settings: they go ahead of it even while an older change is in flight.
  engine_forward_metronome(st, true);
  engine_order(st, order::MetronomeStart{starts, stop_after && starts});
}

void handle_monitoring(EngineState& st, bool on) {
  st.monitoring = on;
  if (on) {
    if (st.output) return;
    if (st.reopen_pending && st.set) {
      engine_reopen_output(st);
      return;
    }
    st.reopen_pending = false;
    if (auto opened = engine_open_output(st); !opened.ok()) st.error = opened.error();
  } else if (!st.set && !engine_transport(st).metronome_on) {
    engine_close_idle_output(st);
  }
}

void apply_speed_pitch(EngineState& st, double speed, double pitch) {
  if (!st.set) return;
  const double s = engine_current_position(st);
  if (speed == st.set->speed && pitch == st.set->pitch) return;
  const double old_speed = st.set->speed, old_pitch = st.set->pitch;
  st.set->speed = speed;
  st.set->pitch = pitch;
  if (!st.output) return;
  if (st.set->streams) {
    const auto [ns, np] = normalize_speed_pitch(speed, pitch);
    if (ns == st.set->streams->speed && np == st.set->streams->pitch) {
      engine_cancel_speed_change(st);  // back to what plays: the build in progress is for nothing
      return;
    }
    if (engine_transport(st).playing) {
      engine_begin_speed_change(st);
      return;
    }
  }
  if (auto r = engine_rebuild_streams(st, s); !r.ok()) {
    engine_order(st, order::Transport{false});
    st.error = r.error();
    // The old streams stay, so the set keeps the values they play at: asking again retries.
    st.set->speed = old_speed;
    st.set->pitch = old_pitch;
  }
}

// Stops, closes the output and opens it again; the position is held until the new stream runs.
void reopen_holding_position(EngineState& st) {
  const double r = engine_current_position(st);
  engine_order(st, order::Transport{false});
  engine_close_output(st);
  st.reopen_pending = true;
  st.held_position = r;
  engine_reopen_output(st);
}

}  // namespace

namespace {

// Whether the mixer has published the effect of every transport order sent to it.
bool mixer_caught_up(const EngineState& st) {
  return st.output && st.shared->transport_generation.load(std::memory_order_acquire) == st.intent.generation;
}

}  // namespace

void engine_sync_intent(EngineState& st) {
  if (!mixer_caught_up(st)) return;
  const TransportView v = engine_transport(st);
  st.intent.position = v.position;
  st.intent.playing = v.playing;
  st.intent.metronome_on = v.metronome_on;
}

TransportView engine_transport(const EngineState& st) {
  if (mixer_caught_up(st)) {
    const EngineShared& sh = *st.shared;
    return TransportView{sh.played_frames.load(), sh.playing.load(), sh.metronome_running.load()};
  }
  return TransportView{st.intent.position, st.intent.playing, st.intent.metronome_on};
}

bool engine_order(EngineState& st, MixerOrderKind what) {
  engine_sync_intent(st);
  TransportIntent next = st.intent;
  next.generation += 1;
  std::visit(
      [&](const auto& w) {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, order::Position>) {
          next.position = w.set ? w.set->start_frame : 0;
        } else if constexpr (std::is_same_v<W, order::Transport>) {
          next.playing = w.playing;
        } else if constexpr (std::is_same_v<W, order::Unload>) {
          next.position = 0;
          next.playing = false;
        } else if constexpr (std::is_same_v<W, order::MetronomeStart>) {
          next.metronome_on = true;
          next.stop_after_count_in = w.stop_after_count_in;
        } else if constexpr (std::is_same_v<W, order::MetronomeStop>) {
          next.metronome_on = false;
        }
      },
      what);
  if (std::holds_alternative<order::Mastering>(what)) return false;  // see engine_forward_mastering
  // A cross-fade moves no transport: it goes with the generation the mixer already has.
  if (std::holds_alternative<order::Crossfade>(what))
    return st.output && st.output->orders->push(MixerOrder{st.intent.generation, what});
  if (st.output && !st.output->orders->push(MixerOrder{next.generation, what})) return false;
  st.intent = next;
  return true;
}

void engine_forward_mastering(EngineState& st) {
  if (!st.output) return;
  const uint64_t v = st.shared->mastering_version.load();
  if (v == st.mastering_sent) return;
  // One mastering order in flight at a time: the next goes once the mixer has applied the last.
  if (st.shared->mastering_applied.load() != st.mastering_sent) return;
  const dsp::Mastering settings = mastering_settings_read(*st.shared);
  if (st.output->orders->push(MixerOrder{v, order::Mastering{settings}})) st.mastering_sent = v;
}

void engine_forward_metronome(EngineState& st, bool now) {
  if (!st.output) return;
  const uint64_t v = st.shared->metronome_version.load();
  if (v == st.metronome_sent) return;
  if (!now && st.shared->metronome_applied.load() != st.metronome_sent) return;
  const order::MetronomeSettings m{metronome_settings_unpack(*st.shared), st.shared->metronome_volume.load()};
  if (st.output->orders->push(MixerOrder{v, m})) st.metronome_sent = v;
}

double engine_current_position(const EngineState& st) {
  if (st.reopen_pending) return st.held_position;
  if (!st.output || st.output->rate == 0) return 0.0;
  return static_cast<double>(engine_transport(st).position) / static_cast<double>(st.output->rate);
}

void engine_seek_to(EngineState& st, double p) {
  if (!st.set) return;
  p = seek_limit(p, st.set->duration);
  if (st.reopen_pending) {
    st.held_position = p;
    return;
  }
  if (auto r = engine_prepare_readers(st, p); !r.ok()) {
    engine_order(st, order::Transport{false});
    st.error = r.error();
  }
}

void engine_handle_command(EngineState& st, EngineCommand&& command) {
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Load>) {
          handle_load(st, c);
        } else if constexpr (std::is_same_v<C, cmd::Unload>) {
          // The mixer drops the old play set at its next pass: nothing of the old rings plays on.
          engine_order(st, order::Unload{});
          st.set.reset();
          if (!engine_transport(st).metronome_on && !st.monitoring) engine_close_idle_output(st);
          st.reopen_pending = false;
          st.error.reset();
        } else if constexpr (std::is_same_v<C, cmd::Play>) {
          if (!st.set) return;
          if (!st.output) engine_reopen_output(st);
          if (!st.output) return;
          if (near_end(st)) engine_seek_to(st, 0.0);
          st.error.reset();
          engine_order(st, order::Transport{true});
        } else if constexpr (std::is_same_v<C, cmd::Pause>) {
          engine_order(st, order::Transport{false});
        } else if constexpr (std::is_same_v<C, cmd::Stop>) {
          engine_order(st, order::Transport{false});
          if (!st.set) return;
          engine_seek_to(st, st.set->loop ? st.set->loop->first : 0.0);
        } else if constexpr (std::is_same_v<C, cmd::Seek>) {
          if (st.set) engine_seek_to(st, c.seconds);
          st.seek_taken = c.sequence;
        } else if constexpr (std::is_same_v<C, cmd::Loop>) {
          if (!st.set) return;
          double v = engine_current_position(st);
          if (c.range) {
            const double end =
                std::isnan(st.set->duration) ? c.range->second : std::fmin(c.range->second, st.set->duration);
            const double start = std::fmax(c.range->first, 0.0);
            if (end - start >= kShortestLoop) {
              st.set->loop = std::make_pair(start, end);
              if (!(start <= v && v < end)) v = start;
            } else {
              st.set->loop.reset();
            }
          } else {
            st.set->loop.reset();
          }
          engine_seek_to(st, v);
        } else if constexpr (std::is_same_v<C, cmd::SpeedPitch>) {
          apply_speed_pitch(st, c.speed, c.pitch);
        } else if constexpr (std::is_same_v<C, cmd::Output>) {
          if (c.config == st.output_config) return;
          st.output_config = std::move(c.config);
          st.error.reset();
          if (!st.output && !st.reopen_pending) return;
          const bool was_playing = engine_transport(st).playing;
          reopen_holding_position(st);
          if (was_playing && st.output) engine_order(st, order::Transport{true});
        } else if constexpr (std::is_same_v<C, cmd::Metronome>) {
          if (c.start) {
            handle_metronome_start(st, c.start->first, c.start->second);
          } else {
            engine_order(st, order::MetronomeStop{});
            if (!st.set && !st.monitoring) engine_close_idle_output(st);
          }
        } else if constexpr (std::is_same_v<C, cmd::Monitoring>) {
          handle_monitoring(st, c.on);
        } else if constexpr (std::is_same_v<C, cmd::MasteringChanged>) {
          engine_forward_mastering(st);
        } else if constexpr (std::is_same_v<C, cmd::MetronomeChanged>) {
          engine_forward_metronome(st);
        } else if constexpr (std::is_same_v<C, cmd::DeviceLost>) {
          if (!st.output || c.generation != st.stream_generation) return;
          reopen_holding_position(st);
          st.error = AudioError{"audio.deviceLost", ""};
        } else if constexpr (std::is_same_v<C, cmd::Mark>) {
          c.mark->set(st.intent.generation);
        } else if constexpr (std::is_same_v<C, cmd::Fault>) {
          throw std::runtime_error("panne provoquée");
        } else if constexpr (std::is_same_v<C, cmd::Hold>) {
          c.until.wait();
        } else {
          static_assert(std::is_same_v<C, cmd::Shutdown>);
        }
      },
      command);
}

StretchPool* engine_pool(EngineState& st, std::size_t tracks) {
  if (tracks < 2) return nullptr;
  if (!st.pool) st.pool = std::make_unique<StretchPool>(stretch_pool_default_workers());
  return st.pool.get();
}

AudioResult<StretchedReader> engine_take_reader(EngineState& st) {
  LoadedSet& set = *st.set;
  if (set.spare && set.spare->rate == st.output->rate) {
    StretchedReader r = std::move(*set.spare);
    set.spare.reset();
    ZV_TRY(stretched_reader_retune(r, set.speed, set.pitch));
    return r;
  }
  set.spare.reset();
  std::vector<std::filesystem::path> paths;
  for (const auto& t : set.tracks) paths.emplace_back(t.path);
  return stretched_reader_new(paths, st.output->rate, set.speed, set.pitch, engine_pool(st, paths.size()));
}

void engine_warm_spare(EngineState& st) {
  LoadedSet& set = *st.set;
  const TrackStreams& s = *set.streams;
  if (!set.spare || s.reader.mode == StretchedReader::Mode::Bypass || streams_fill(s) < s.capacity / 2)
    return;
  // A few per turn (one per thread), as making one costs tens of milliseconds.
  stretched_reader_make_processors(*set.spare, st.pool ? st.pool->threads() : 1);
}

AudioResult<void> engine_rebuild_streams(EngineState& st, double x) {
  if (!st.output || !st.set) return zv::Ok{};
  PriorityScope raised;
  engine_cancel_speed_change(st);
  ZV_TRY_ASSIGN(StretchedReader reader, engine_take_reader(st));
  const auto [speed, pitch] = normalize_speed_pitch(st.set->speed, st.set->pitch);
  TrackStreams s;
  s.reader = std::move(reader);
  s.ended = std::make_shared<StreamStatus>();
  s.capacity = stream_capacity(st.output->rate, s.reader.mode != StretchedReader::Mode::Bypass);
  s.speed = speed;
  s.pitch = pitch;
  std::optional<StretchedReader> before;
  if (st.set->streams) before.emplace(std::move(st.set->streams->reader));
  st.set->streams.reset();
  st.set->streams.emplace(std::move(s));
  if (before) engine_keep_spare(*st.set, std::move(*before));
  return engine_prepare_readers(st, x);
}

AudioResult<void> engine_prepare_readers(EngineState& st, double x) {
  if (st.set && st.set->pending) {
    // A move of the position drops a speed change in progress; the streams then go straight to the
    // wanted values.
    engine_cancel_speed_change(st);
    const auto [speed, pitch] = normalize_speed_pitch(st.set->speed, st.set->pitch);
    if (st.set->streams && (speed != st.set->streams->speed || pitch != st.set->streams->pitch))
      return engine_rebuild_streams(st, x);
  }
  std::vector<std::shared_ptr<TrackMix>> mix;
  {
    std::lock_guard lock(st.track_mix->mutex);
    mix = st.track_mix->entries;
  }
  if (!st.output || !st.set || !st.set->streams) return zv::Ok{};
  // Raised, but not to real time (unless a rebuild holds it so): a seek's work is not bounded as a pump
  // turn is (a first seek far into a long raw file reads up to the target), and a real-time thread woken
  // on the core of the thread that sent the seek keeps that one, and every command behind it, waiting
  // until it is done. The pump that keeps the rings filled afterwards runs at real time, a bounded turn
  // at a time.
  PriorityScope raised(ThreadPriority::Nice);
  ZV_TRY_ASSIGN(std::unique_ptr<PlaySet> state,
                streams_position(*st.set->streams, x, st.output->rate, st.set->loop, mix));
  free_play_sets(*st.output->returns);
  if (!engine_order(st, order::Position{state.get()}))
    return audio_err("audio.deviceFailed", "le périphérique ne répond plus");
  state.release();  // the callback owns it until it hands it back
  return zv::Ok{};
}

void engine_stop_on_fault(EngineState& st, const char* what) noexcept {
  try {
    st.set.reset();
    engine_close_output(st);  // the device stops before the rings and play sets go
    st.reopen_pending = false;
    st.intent.playing = false;
    st.intent.metronome_on = false;
    st.error = AudioError{"audio.engineStopped", what ? what : ""};
    engine_publish(st);
  } catch (...) {
  }
}

void engine_housekeeping(EngineState& st) {
  if (st.output) free_play_sets(*st.output->returns);
  engine_forward_mastering(st);
  engine_forward_metronome(st);
  if (st.set && st.set->streams && st.output) {
    PriorityScope raised;
    auto& s = *st.set->streams;
    // While a speed change is built the playing rings are topped up only when they run low: the build
    // has the processor's time first.
    const bool building = st.set->pending.has_value();
    if (!building || streams_fill(s) < s.capacity / 2) {
      if (auto r = engine_pump(s, false, 0, std::chrono::steady_clock::now() + kPumpBudget); !r.ok()) {
        if (s.ended) s.ended->finished.store(true);
        st.error = r.error();
      }
    }
    engine_advance_speed_change(st);
    if (st.set && st.set->streams && !st.set->pending) engine_warm_spare(st);
  }
}

void engine_publish(EngineState& st) {
  st.last_publication = std::chrono::steady_clock::now();
  EngineShared& sh = *st.shared;
  EngineSnapshot snap;
  const TransportView transport = engine_transport(st);
  snap.playing = transport.playing;
  const float peak_l = sh.peak_left.exchange(0.0f);
  const float peak_r = sh.peak_right.exchange(0.0f);
  const uint64_t latency_us = sh.output_latency_micros.load();
  const float reduction = sh.gain_reduction.exchange(0.0f);
  const double duration = st.set ? st.set->duration : 0.0;

  if (st.output) {
    auto& out = *st.output;
    float buf[4096];
    if (snap.playing) {
      std::size_t n;
      while ((n = out.tap->pop_some(buf, 4096)) > 0) {
        dsp::loudness_meter_push(out.loudness, std::span<const float>(buf, n));
        dsp::spectrum_push(*out.spectrum, std::span<const float>(buf, n));
      }
      MeterSnapshot m;
      dsp::spectrum_compute(*out.spectrum, m.spectrum);
      const auto keep_finite = [](std::optional<double> v) -> std::optional<double> {
        return v && std::isfinite(*v) ? v : std::nullopt;
      };
      m.momentary = keep_finite(dsp::loudness_momentary(out.loudness));
      m.short_term = keep_finite(dsp::loudness_short_term(out.loudness));
      m.reduction_db = reduction;
      snap.meter = m;
    } else {
      out.tap->skip(out.tap->readable());
      dsp::loudness_meter_reset(out.loudness);
      dsp::spectrum_clear(*out.spectrum);
    }
  }

  double position = 0.0;
  if (st.reopen_pending) {
    position = st.held_position;
  } else if (st.output && st.output->rate > 0) {
    position = static_cast<double>(transport.position) / static_cast<double>(st.output->rate);
  }
  if (duration > 0.0 && position > duration) position = duration;
  snap.position = position;
  snap.duration = duration;
  snap.peak_left = snap.playing ? peak_l : 0.0f;
  snap.peak_right = snap.playing ? peak_r : 0.0f;
  if (st.output) {
    snap.device = st.output->device_name;
    snap.sample_rate = st.output->rate;
    snap.buffer_frames = st.output->buffer_frames;
    if (latency_us != 0) snap.latency_ms = static_cast<double>(latency_us) / 1000.0;
  }
  snap.loaded = st.set.has_value();
  if (st.set) {
    snap.loop_range = st.set->loop;
    snap.generation = st.set->generation;
  }
  snap.error = st.error;
  snap.metronome_running = transport.metronome_on;
  if (const uint64_t v = sh.metronome_position.load(); v != 0) {
    const uint64_t u = v - 1;
    snap.metronome_position =
        MetronomeBeatPos{u / 65536, static_cast<uint8_t>((u / 256) % 256), static_cast<uint8_t>(u % 256)};
  }
  snap.underruns = sh.underruns.load();

  bool changed;
  {
    std::lock_guard lock(st.snapshot->mutex);
    changed = !snapshot_equal(st.snapshot->value, snap);
    st.snapshot->value = snap;
    st.snapshot->seeks_taken = st.seek_taken;  // this snapshot shows where those seeks went
  }
  if (changed && st.callback) st.callback(snap);
}

void engine_control_loop(EngineState& st, CommandChannel::Receiver& rx) {
  for (;;) {
    std::optional<std::chrono::nanoseconds> wait;
    {
      std::lock_guard lock(st.snapshot->mutex);
      const auto& last = st.snapshot->value;
      if (last.playing || last.peak_left > 0.0f || last.peak_right > 0.0f)
        wait = std::chrono::milliseconds(10);
    }
    if (!wait) {
      const TransportView t = engine_transport(st);
      if (t.metronome_on || t.playing ||
          (st.output && (st.mastering_sent != st.shared->mastering_version.load() ||
                         st.metronome_sent != st.shared->metronome_version.load()))) {
        wait = std::chrono::milliseconds(10);
      } else if (st.reopen_pending) {
        wait = std::chrono::seconds(1);
      }
    }
    // A speed change being built goes on at once, between the commands.
    if (st.set && st.set->pending) wait = kBuildPoll;
    // Idle with an output open, the thread only looks at the device-loss flag (it has no other signal)
    // and publishes nothing: an idle engine stays quiet.
    const bool idle_poll = !wait && st.output;
    if (idle_poll) wait = kDeviceLostPoll;

    EngineCommand c;
    const auto status = rx.recv(c, wait);
    if (const uint64_t lost = st.shared->device_lost.exchange(0); lost != 0) {
      engine_handle_command(st, cmd::DeviceLost{lost});
      engine_publish(st);
    }
    if (status == CommandChannel::Status::Timeout) {
      if (idle_poll) continue;
      if (st.reopen_pending) engine_reopen_output(st);
      engine_housekeeping(st);
      if (std::chrono::steady_clock::now() - st.last_publication >= kPublishSpacing) engine_publish(st);
      continue;
    }
    if (status == CommandChannel::Status::Closed) return;
    if (std::holds_alternative<cmd::Shutdown>(c)) return;
    if (std::holds_alternative<cmd::SpeedPitch>(c)) {
      cmd::SpeedPitch newest = std::get<cmd::SpeedPitch>(c);
      std::optional<EngineCommand> held;
      EngineCommand next;
      while (rx.try_recv(next) == CommandChannel::Status::Value) {
        if (auto* sp = std::get_if<cmd::SpeedPitch>(&next)) {
          newest = *sp;
          continue;
        }
        // The mix changes a slider's project edit sends with each value only say "read the shared
        // settings": applied in their turn, they do not stop the run of speed changes.
        if (std::holds_alternative<cmd::MasteringChanged>(next) ||
            std::holds_alternative<cmd::MetronomeChanged>(next)) {
          engine_handle_command(st, std::move(next));
          continue;
        }
        held.emplace(std::move(next));
        break;
      }
      engine_handle_command(st, EngineCommand{newest});
      if (held) {
        if (std::holds_alternative<cmd::Shutdown>(*held)) return;
        engine_handle_command(st, std::move(*held));
      }
    } else {
      engine_handle_command(st, std::move(c));
    }
    engine_housekeeping(st);
    engine_publish(st);
  }
}

}  // namespace zv::audio
