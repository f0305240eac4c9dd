#include "zorvane-audio/src/record/recorder_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <variant>

#include "zorvane-audio/src/capture/input_capture.h"
#include "zorvane-audio/src/capture/input_thread_start.h"
#include "zorvane-audio/src/host/realtime_thread.h"

namespace zv::audio {

namespace {

constexpr auto kTurn = std::chrono::milliseconds(5);
constexpr auto kLevelsEvery = std::chrono::milliseconds(33);
// How long a take aligned on the output clock waits for the input's first buffer: a device opened a
// moment ago may not have delivered one yet (a loaded machine, a slow driver), and without it there is
// no capture instant to align on. One that has delivered nothing by then is taken as mute.
constexpr auto kFirstInputWait = std::chrono::seconds(2);
constexpr const char* kClosed = kInputThreadClosed;

struct SetMonitor {
  std::shared_ptr<SpscRing<float>> ring;
};
struct MonitorRoutes {
  std::vector<MonitorRoute> routes;
};
struct Start {
  TakeAlignment alignment;
  std::vector<TakeSpec> specs;
  double timeline_end = 0.0;
  std::promise<AudioResult<void>> reply;
};
struct Stop {
  std::promise<AudioResult<std::vector<TakeInfo>>> reply;
};
using RecorderRequest = std::variant<SetMonitor, MonitorRoutes, Start, Stop>;

struct Opened {
  std::string device_name;
  uint32_t rate = 0;
  uint16_t channels = 0;
};

}  // namespace

struct RecorderChannel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<RecorderRequest> queue;
  bool receiver_gone = false;  // the thread ended: requests are refused
  std::shared_ptr<std::atomic<uint64_t>> overrun = std::make_shared<std::atomic<uint64_t>>(0);

  bool send(RecorderRequest r) {
    {
      std::lock_guard lk(mu);
      if (receiver_gone) return false;
      queue.push_back(std::move(r));
    }
    cv.notify_one();
    return true;
  }
  std::optional<RecorderRequest> wait(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, d, [this] { return !queue.empty(); });
    if (queue.empty()) return std::nullopt;
    RecorderRequest r = std::move(queue.front());
    queue.pop_front();
    return r;
  }
  // Called when the thread ends: pending requests are dropped, which closes their reply channels.
  void close_receiver() {
    std::deque<RecorderRequest> dropped;
    std::lock_guard lk(mu);
    receiver_gone = true;
    dropped.swap(queue);
  }
};

namespace {

class EngineClock final : public OutputClockSource {
 public:
  explicit EngineClock(std::function<std::optional<OutputClockTime>()> read) : read_(std::move(read)) {}
  std::optional<OutputClockSample> read() const override {
    const auto c = read_();
    if (!c) return std::nullopt;
    return OutputClockSample{c->instant_ns, c->frames, c->device_frames, c->rate};
  }

 private:
  std::function<std::optional<OutputClockTime>()> read_;
};

}  // namespace

ClockAlignment clock_alignment(const OutputClockTime& clock, double offset_seconds,
                               std::function<std::optional<OutputClockTime>()> follow) {
  ClockAlignment a{clock.instant_ns, clock.frames, clock.rate, offset_seconds, clock.device_frames, nullptr};
  if (follow) a.follow = std::make_shared<EngineClock>(std::move(follow));
  return a;
}

struct RecorderHandleAccess {
  static RecorderChannel& channel(RecorderHandle& h) { return *h.channel_; }
  static const RecorderChannel& channel(const RecorderHandle& h) { return *h.channel_; }
};

RecorderHandle::RecorderHandle(std::shared_ptr<RecorderChannel> channel,
                               std::shared_ptr<std::atomic<bool>> stop, std::thread thread,
                               std::string device_name, uint32_t rate, uint16_t channels)
    : stop_(std::move(stop)),
      thread_(std::move(thread)),
      channel_(std::move(channel)),
      device_name_(std::move(device_name)),
      sample_rate_(rate),
      channels_(channels) {}

RecorderHandle::~RecorderHandle() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

namespace {

void recorder_event_pump(std::shared_ptr<host::AudioHost> host, std::optional<std::string> device_id,
                         std::optional<uint32_t> preferred_rate, std::shared_ptr<RecorderEvents> events,
                         std::shared_ptr<RecorderChannel> channel, std::promise<AudioResult<Opened>> opened,
                         std::shared_ptr<std::atomic<bool>> stop) {
  host::realtime_thread_setup("audio-record", false);
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto latency = std::make_shared<std::atomic<uint64_t>>(0);
  auto input = recorder_open_input(*host, device_id, preferred_rate, lost, latency);
  if (!input.ok()) {
    channel->close_receiver();
    opened.set_value(zv::Err{std::move(input).error()});
    return;
  }
  InputCapture cap = std::move(input).value();
  channel->overrun = cap.overrun_frames;
  opened.set_value(Opened{cap.device_name, cap.sample_rate, cap.channels});

  RecorderState state = recorder_new(cap.sample_rate, cap.channels);
  // What one turn writes at most, of input and of silence each: fifty times what a turn of 5 ms brings,
  // so that a stall of this thread is soon caught up, while an input that delivers faster than the takes
  // are written (a free-running clock, a gap of minutes) still leaves every turn short and the stop seen.
  const std::size_t turn_frames = std::max<std::size_t>(cap.sample_rate / 4, 1);
  // What a take's end catches up at most first: the input a full ring held, and as much silence.
  const std::size_t catch_up_turns = (cap.samples->capacity() / cap.channels + turn_frames - 1) / turn_frames;
  std::vector<float> drain(std::min(cap.samples->capacity(), turn_frames * cap.channels));
  std::span<const float> pending;  // drained input waiting behind a gap that took the turn's silence
  std::deque<CaptureGap> gaps;
  CaptureTimeline timeline(cap.sample_rate);
  bool loss_reported = false;
  auto levels_at = std::chrono::steady_clock::now();

  // One turn's share of the capture rings into the recorder; true while more is waiting.
  auto drain_turn = [&] {
    // Every timestamp, in order: each tells whether the device left out time before its buffer. At most
    // a ring's worth, all that was there, so that a producer as fast as this loop cannot hold it.
    InputTimestamp ts;
    for (std::size_t i = 0; i < cap.timestamps->capacity() && cap.timestamps->pop(ts); ++i)
      state.latest = timeline.add(ts, gaps);
    // New input only once the last is written and no gap is owed before it.
    if (pending.empty() && !recorder_gap_due(state, gaps))
      pending = std::span<const float>(drain).first(cap.samples->pop_some(drain.data(), drain.size()));
    // After the samples: a gap record is pushed before any later buffer's samples, so every gap inside
    // what was just drained is visible now.
    CaptureGap g;
    for (std::size_t i = 0; i < cap.gaps->capacity() && cap.gaps->pop(g); ++i) timeline.add_dropped(g, gaps);
    // Before the input goes to the takes: what the transport lost since the last turn is left out of it.
    recorder_follow_clock(state);
    uint64_t silence = turn_frames;
    pending = pending.subspan(recorder_drain_with_gaps(state, pending, gaps, silence));
    return !pending.empty() || recorder_gap_due(state, gaps) || cap.samples->readable() > 0;
  };
  // Before a take ends, what was captured until then goes into it, as far as a full ring's worth.
  auto catch_up = [&] {
    for (std::size_t i = 0; i < catch_up_turns && state.takes && drain_turn(); ++i) {
    }
  };

  // A clock-aligned start that came before the input's first buffer, and until when it waits for it.
  // Later requests stay queued behind it, in their order.
  std::optional<Start> held;
  std::chrono::steady_clock::time_point held_until;
  auto begin = [&](Start& r) {
    r.reply.set_value(recorder_begin_take(state, r.alignment, r.specs, r.timeline_end));
  };

  // Nothing escapes the thread: a fault ends it as a lost device does, the takes cut to whole frames
  // with their headers rewritten, and the page told.
  try {
    while (!stop->load()) {
      std::optional<RecorderRequest> request;
      if (held)
        std::this_thread::sleep_for(kTurn);
      else
        request = channel->wait(kTurn);
      drain_turn();
      if (held && (state.latest || lost->load() || std::chrono::steady_clock::now() >= held_until)) {
        begin(*held);
        held.reset();
      }

      if (request) {
        std::visit(
            [&](auto& r) {
              using T = std::decay_t<decltype(r)>;
              if constexpr (std::is_same_v<T, SetMonitor>) {
                state.monitor.reset();
                state.monitor = std::move(r.ring);
              } else if constexpr (std::is_same_v<T, MonitorRoutes>) {
                state.routes = std::move(r.routes);
              } else if constexpr (std::is_same_v<T, Start>) {
                if (!state.latest && !state.takes && !lost->load() &&
                    std::holds_alternative<ClockAlignment>(r.alignment)) {
                  held.emplace(std::move(r));
                  held_until = std::chrono::steady_clock::now() + kFirstInputWait;
                } else {
                  begin(r);
                }
              } else {
                catch_up();
                r.reply.set_value(recorder_end_take(state));
              }
            },
            *request);
      }

      if (!loss_reported) {
        if (lost->load()) {
          recorder_finish_on_loss(state);
          events->lost();
          loss_reported = true;
        } else if (std::chrono::steady_clock::now() - levels_at >= kLevelsEvery) {
          levels_at = std::chrono::steady_clock::now();
          RecorderLevels lv;
          lv.peaks = recorder_take_levels(state);
          if (state.takes) lv.recorded = static_cast<double>(state.written) / state.sample_rate;
          lv.input_latency_ms = static_cast<double>(latency->load()) / 1000.0;
          events->levels(lv);
        }
      }
    }
    // Closed: the take running gets what was captured until now, as a stop would give it.
    if (!loss_reported) catch_up();
  } catch (...) {
    try {
      if (!loss_reported) events->lost();
    } catch (...) {
    }
  }
  channel->close_receiver();
  try {
    recorder_finish_on_loss(state);
  } catch (...) {
  }
  // The stream goes first (declared last in InputCapture), then the rings with the state.
}

}  // namespace

AudioResult<std::unique_ptr<RecorderHandle>> recorder_thread_start(
    std::shared_ptr<host::AudioHost> host, const std::optional<std::string>& device_id,
    std::optional<uint32_t> preferred_rate, std::shared_ptr<RecorderEvents> events) {
  auto channel = std::make_shared<RecorderChannel>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto started = input_thread_start<Opened>([host = std::move(host), device_id, preferred_rate,
                                             events = std::move(events), channel, stop](auto opened) mutable {
    recorder_event_pump(std::move(host), std::move(device_id), preferred_rate, std::move(events),
                        std::move(channel), std::move(opened), std::move(stop));
  });
  if (!started.ok()) return zv::Err{std::move(started).error()};
  auto& s = started.value();
  return std::make_unique<RecorderHandle>(channel, stop, std::move(s.thread), s.opened.device_name,
                                          s.opened.rate, s.opened.channels);
}

AudioResult<void> recorder_request_start(RecorderHandle& h, std::vector<TakeSpec> specs,
                                         const TakeAlignment& alignment, double timeline_end) {
  std::promise<AudioResult<void>> reply;
  auto answer = reply.get_future();
  (void)RecorderHandleAccess::channel(h).send(
      Start{alignment, std::move(specs), timeline_end, std::move(reply)});
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return audio_err("audio.inputFailed", kClosed);
  }
}

AudioResult<std::vector<TakeInfo>> recorder_request_stop(RecorderHandle& h) {
  std::promise<AudioResult<std::vector<TakeInfo>>> reply;
  auto answer = reply.get_future();
  (void)RecorderHandleAccess::channel(h).send(Stop{std::move(reply)});
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return audio_err("audio.inputFailed", kClosed);
  }
}

AudioResult<void> recorder_connect_monitor(RecorderHandle& h, std::optional<MonitorInput> monitor) {
  if (monitor && monitor->rate != h.sample_rate())
    return audio_err("record.monitorRate",
                     std::to_string(h.sample_rate()) + " / " + std::to_string(monitor->rate));
  (void)RecorderHandleAccess::channel(h).send(SetMonitor{monitor ? std::move(monitor->producer) : nullptr});
  return zv::Ok{};
}

void recorder_request_monitor(RecorderHandle& h, std::vector<MonitorRoute> routes) {
  (void)RecorderHandleAccess::channel(h).send(MonitorRoutes{std::move(routes)});
}

uint64_t recorder_overrun_frames(const RecorderHandle& h) {
  const auto& c = RecorderHandleAccess::channel(h);
  return c.overrun ? c.overrun->load() : 0;
}

}  // namespace zv::audio
