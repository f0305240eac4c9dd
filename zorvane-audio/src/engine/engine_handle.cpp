/*
 * Carries calls from the rest of the program to the playback engine's control thread and starts
 * and ends that thread. A change travels as a queued command, as a value stored in shared memory,
 * or as both, the store first and then a command announcing it. Results come back through a
 * snapshot copied under its mutex, through atomics, or, for a load, through a reply the caller
 * waits on. Seeks are counted when sent and when taken, so that a reader sees the new target
 * before the control thread acts on it.
 */
#include "zorvane-audio/src/engine/engine_handle.h"

#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "zorvane-audio/src/engine/control_thread.h"
#include "zorvane-audio/src/host/realtime_thread.h"

namespace zv::audio {
namespace {

float non_negative(float g) {
  return g > 0.0f ? g : 0.0f;  // NaN and negatives give 0
}

// Two absent values are equal, an absent and a present one are not; NaN differs even from itself.
bool opt_f64_equal(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

bool meter_equal(const MeterSnapshot& a, const MeterSnapshot& b) {
  if (!opt_f64_equal(a.momentary, b.momentary) || !opt_f64_equal(a.short_term, b.short_term)) return false;
  if (!(a.reduction_db == b.reduction_db)) return false;
  for (std::size_t i = 0; i < a.spectrum.size(); ++i)
    if (!(a.spectrum[i] == b.spectrum[i])) return false;
  return true;
}

}  // namespace

// Each optional is compared for presence first, so the later dereferences need only test one side.
// A field added to the snapshot must be added here too, or a change in it alone would count as no
// change. A NaN in a compared float makes a snapshot unequal to its own copy.
bool snapshot_equal(const EngineSnapshot& a, const EngineSnapshot& b) noexcept {
  if (a.generation != b.generation || a.loaded != b.loaded || a.playing != b.playing) return false;
  if (!(a.position == b.position) || !(a.duration == b.duration)) return false;
  if (a.loop_range.has_value() != b.loop_range.has_value()) return false;
  if (a.loop_range &&
      !(a.loop_range->first == b.loop_range->first && a.loop_range->second == b.loop_range->second))
    return false;
  if (!(a.peak_left == b.peak_left) || !(a.peak_right == b.peak_right)) return false;
  if (a.underruns != b.underruns || a.device != b.device || a.sample_rate != b.sample_rate ||
      a.buffer_frames != b.buffer_frames)
    return false;
  if (!opt_f64_equal(a.latency_ms, b.latency_ms)) return false;
  if (a.error.has_value() != b.error.has_value()) return false;
  if (a.error && (a.error->code != b.error->code || a.error->detail != b.error->detail)) return false;
  if (a.metronome_running != b.metronome_running) return false;
  if (a.metronome_position.has_value() != b.metronome_position.has_value()) return false;
  if (a.metronome_position && (a.metronome_position->bar != b.metronome_position->bar ||
                               a.metronome_position->beat != b.metronome_position->beat ||
                               a.metronome_position->sub != b.metronome_position->sub))
    return false;
  if (a.meter.has_value() != b.meter.has_value()) return false;
  return !a.meter || meter_equal(*a.meter, *b.meter);
}

// Infinities take the default, not the nearest bound: a speed of 3 gives 2, but an infinite one
// gives 1; a pitch of -20 gives -12.
std::pair<double, double> normalize_speed_pitch(double speed, double pitch) noexcept {
  if (!std::isfinite(speed)) speed = 1.0;
  if (!std::isfinite(pitch)) pitch = 0.0;
  return {std::fmin(std::fmax(speed, 0.5), 2.0), std::fmin(std::fmax(pitch, -12.0), 12.0)};
}

EngineHandle::~EngineHandle() {
  send(cmd::Shutdown{});
  if (!control_.joinable()) return;
  try {
    // A thread cannot join itself, and the state callback runs on the control thread, hence the
    // test.
    if (control_.get_id() == std::this_thread::get_id())
      control_.detach();  // dropped from the state callback: the loop reads the Shutdown next
    else
      control_.join();
  } catch (const std::system_error&) {
    // A failed join leaves the thread joinable, and destroying a joinable std::thread ends the
    // program.
    control_.detach();
  }
}

void EngineHandle::set_speed_pitch(double speed, double pitch) const {
  const auto [s, p] = normalize_speed_pitch(speed, pitch);
  send(cmd::SpeedPitch{s, p});
}

// Blocks until the control thread answers, so it must not be called from the state callback, which
// runs on that same thread and would wait for itself. An empty `answer` means no reply came; a
// present one holds the load's own success or error.
AudioResult<void> EngineHandle::load(std::vector<TrackLoad> tracks, bool autoplay) const {
  auto [tx, rx] = LoadReply::make();
  send(cmd::Load{std::move(tx), std::move(tracks), autoplay});
  auto answer = rx.wait();
  if (!answer) return audio_err("audio.engineStopped", "receiving on a closed channel");
  return std::move(*answer);
}

void EngineHandle::set_volume(float gain) const {
  shared_->volume.store(non_negative(gain));
}

void EngineHandle::set_monitor_gain(float gain) const {
  shared_->monitor_gain.store(non_negative(gain));
}

void EngineHandle::set_mastering(const dsp::Mastering& settings) const {
  // Written before the command goes out, so that the control thread finds the new settings when it
  // handles it.
  mastering_settings_write(*shared_, settings);
  send(cmd::MasteringChanged{});
}

void EngineHandle::set_metronome(const dsp::MetronomeSettings& settings, float volume) const {
  metronome_settings_pack(*shared_, settings);
  shared_->metronome_volume.store(std::fmax(volume, 0.0f));
  // Raised after the settings and the volume are stored: whoever sees the new version also finds
  // values at least that recent.
  shared_->metronome_version.fetch_add(1);
  send(cmd::MetronomeChanged{});
}

void EngineHandle::set_track_mix(std::size_t index, float gain, float pan, bool mute, bool solo) const {
  // Keeps the table from being replaced by a load between the bounds check and the stores. An
  // index past the loaded tracks is ignored. The four stores are separate, so a reader that
  // doesn't take this mutex can see the new gain with the old pan.
  std::lock_guard lock(track_mix_->mutex);
  if (index >= track_mix_->entries.size()) return;
  TrackMix& e = *track_mix_->entries[index];
  e.gain.store(non_negative(gain));
  e.pan.store(std::fmin(std::fmax(pan, -1.0f), 1.0f));
  e.mute.store(mute);
  e.solo.store(solo);
}

// With a duration of 180, 250 gives 180 and -5 gives 0; with a duration of 0 there is no upper
// bound and 250 stays 250. Infinity goes to 0, not to the end.
double seek_limit(double t, double duration) noexcept {
  if (!std::isfinite(t)) t = 0.0;
  t = std::fmax(t, 0.0);
  if (duration > 0.0) t = std::fmin(t, duration);
  return t;
}

void EngineHandle::seek(double seconds) const {
  // Sent under the lock, so that the sequence numbers follow the channel's order whatever the thread.
  std::lock_guard lock(snapshot_->mutex);
  // The count moves only after a successful send. Otherwise, once the control thread has ended, no
  // one would take that sequence and the state would show the target forever.
  if (!send(cmd::Seek{seconds, snapshot_->seeks_sent + 1})) return;
  snapshot_->seeks_sent += 1;
  // Kept as given; state() limits it on each read, against the duration published by then.
  snapshot_->seek_target = seconds;
}

EngineSnapshot EngineHandle::state() const {
  std::lock_guard lock(snapshot_->mutex);
  EngineSnapshot s = snapshot_->value;
  // The engine ignores a seek with nothing loaded; otherwise it goes where seek_limit says.
  if (snapshot_->seeks_taken != snapshot_->seeks_sent && s.loaded)
    s.position = seek_limit(snapshot_->seek_target, s.duration);
  return s;
}

std::optional<uint32_t> EngineHandle::output_rate() const {
  const uint32_t r = shared_->output_rate.load();
  if (r == 0) return std::nullopt;
  return r;
}

// Hands the ring over once: a second call finds nothing until another is put there. With a rate of
// 0 it returns before touching the ring, which stays available.
std::optional<MonitorInput> EngineHandle::take_monitor_input() const {
  const uint32_t r = shared_->output_rate.load();
  if (r == 0) return std::nullopt;
  std::shared_ptr<SpscRing<float>> p;
  {
    std::lock_guard lock(shared_->monitor_mutex);
    p = std::move(shared_->monitor_input);
    shared_->monitor_input.reset();
  }
  if (!p) return std::nullopt;
  return MonitorInput{std::move(p), r};
}

namespace {

// Works on the shared record alone, so that the function made by output_clock_source can call it
// without a handle. Gives nothing while the rate is 0, playback is off, or the clock holds no
// reading (instant 0).
std::optional<OutputClockTime> clock_of(const EngineShared& shared) {
  const uint32_t r = shared.output_rate.load();
  if (r == 0 || !shared.playing.load()) return std::nullopt;
  const OutputClockReading c = shared.output_clock.read();
  if (c.instant_ns == 0) return std::nullopt;
  return OutputClockTime{c.instant_ns, c.frames, r, c.device_frames, c.generation};
}

}  // namespace

std::shared_ptr<const TransportMark> EngineHandle::mark_transport() const {
  auto mark = std::make_shared<TransportMark>();
  send(cmd::Mark{mark});
  return mark;
}

std::optional<OutputClockTime> EngineHandle::output_clock() const {
  return clock_of(*shared_);
}

std::function<std::optional<OutputClockTime>()> EngineHandle::output_clock_source() const {
  return [shared = std::shared_ptr<const EngineShared>(shared_)] { return clock_of(*shared); };
}

AudioResult<std::unique_ptr<EngineHandle>> engine_start(std::shared_ptr<host::AudioHost> host,
                                                        OutputConfig config, StateCallback callback) {
  auto shared = engine_shared_defaults();
  auto [tx, rx] = CommandChannel::make();
  auto snapshot = std::make_shared<SnapshotShare>();
  auto track_mix = std::make_shared<TrackMixTable>();

  auto state = std::make_unique<EngineState>();
  state->host = std::move(host);
  state->output_config = std::move(config);
  state->last_publication = std::chrono::steady_clock::now();
  // These are copies: the handle takes the originals at the end, and both sides then own the same
  // objects, which live until the last one lets go.
  state->shared = shared;
  state->snapshot = snapshot;
  state->track_mix = track_mix;
  state->callback = std::move(callback);

  // Held by pointer, like the state, so that the thread body can destroy each at a chosen moment
  // instead of with the closure.
  auto receiver = std::make_unique<CommandChannel::Receiver>(std::move(rx));
  std::thread t;
  try {
    t = std::thread([st = std::move(state), r = std::move(receiver)]() mutable {
      host::realtime_thread_setup("audio-control", false);
      // Nothing escapes the thread: a fault ends the engine cleanly and says so.
      try {
        engine_control_loop(*st, *r);
      } catch (const std::exception& e) {
        engine_stop_on_fault(*st, e.what());
      } catch (...) {
        engine_stop_on_fault(*st, "erreur inconnue");
      }
      // The state (with its sending end and the output stream) goes before the receiving end.
      st.reset();
      r.reset();
    });
  } catch (const std::system_error&) {
    return audio_err("audio.engineStopped", "impossible de créer le thread audio");
  }
  return std::make_unique<EngineHandle>(std::move(tx), std::move(shared), std::move(snapshot),
                                        std::move(track_mix), std::move(t));
}

}  // namespace zv::audio
