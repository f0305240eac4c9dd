#include "zorvane-audio/src/host/virtual_host.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "zorvane-audio/src/host/realtime_thread.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::audio::host {
namespace {

constexpr const char* kGoneText = "périphérique débranché";

void sleep_ns(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

void sleep_until_ns(uint64_t deadline) {
  timespec ts{static_cast<time_t>(deadline / 1'000'000'000ull),
              static_cast<long>(deadline % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Short mutual exclusion between two device threads (an old and a new stream on one output while the
// engine replaces the stream). Never held across a callback.
class SpinGuard {
 public:
  explicit SpinGuard(std::atomic<bool>& f) : f_(f) {
    while (f_.exchange(true, std::memory_order_acquire)) cpu_relax();
  }
  ~SpinGuard() { f_.store(false, std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::atomic<bool>& f_;
};

// The host's one device clock. Every stream places its frames on it: frame F at rate r lies at
// origin + F·10⁹/r nanoseconds, whatever stream or device plays or captures it, so playback and capture
// instants of different streams can be subtracted. In paced mode at factor 1 it is CLOCK_MONOTONIC; at
// another factor it runs that many times faster; in free mode it advances only as streams run.
struct DeviceClock {
  uint64_t origin_ns = 0;  // CLOCK_MONOTONIC when the host opened
  VirtualClock mode = VirtualClock::Free;
  double factor = 1.0;

  bool paced() const { return mode == VirtualClock::Paced; }
  // Paced: the clock's reading now.
  uint64_t now() const {
    const uint64_t real = monotonic_now_ns();
    if (real <= origin_ns) return origin_ns;
    if (factor == 1.0) return real;
    return origin_ns + static_cast<uint64_t>(static_cast<double>(real - origin_ns) * factor);
  }
  // Paced: the CLOCK_MONOTONIC instant at which the clock reads `device_ns`.
  uint64_t real_at(uint64_t device_ns) const {
    if (factor == 1.0) return device_ns;
    const double d = static_cast<double>(static_cast<int64_t>(device_ns - origin_ns)) / factor;
    return static_cast<uint64_t>(static_cast<int64_t>(origin_ns) + static_cast<int64_t>(d));
  }
  uint64_t at_frame(uint64_t frame, uint32_t rate) const {
    return origin_ns + frame / rate * 1'000'000'000ull + frame % rate * 1'000'000'000ull / rate;
  }
  // The first frame at `rate` lying at or after `device_ns` (floor: at or before).
  uint64_t frame_at(uint64_t device_ns, uint32_t rate, bool round_up) const {
    if (device_ns <= origin_ns) return 0;
    const uint64_t d = device_ns - origin_ns;
    const uint64_t rem = d % 1'000'000'000ull * rate;
    return d / 1'000'000'000ull * rate + (rem + (round_up ? 999'999'999ull : 0)) / 1'000'000'000ull;
  }
};

void raise_to(std::atomic<uint64_t>& cell, uint64_t v) {
  uint64_t cur = cell.load(std::memory_order_relaxed);
  while (cur < v && !cell.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// What an output played, as float frames indexed by the output's frame on the device clock, for the
// loopback inputs. Frames the output did not play (before its stream started, after an underrun) read
// as silence.
struct History {
  static constexpr uint64_t kNoReader = ~uint64_t{0};
  static constexpr int kReaders = 8;

  uint64_t capacity = 0;  // frames
  uint16_t channels = 1;
  std::vector<float> data;
  std::atomic<uint64_t> written{0};  // device frame just past the newest one stored
  // The oldest frame each running loopback input still has to read; a free-running output waits
  // rather than overwrite it.
  std::atomic<uint64_t> readers[kReaders];

  History() {
    for (auto& r : readers) r.store(kNoReader);
  }
  bool would_overwrite_unread(uint64_t end) const {
    for (const auto& r : readers) {
      const uint64_t need = r.load(std::memory_order_acquire);
      if (need != kNoReader && end > need + capacity) return true;
    }
    return false;
  }
};

}  // namespace

struct VDevice {
  VirtualDeviceSpec spec;
  std::atomic<bool> api_lost{false};
  std::atomic<bool> file_lost{false};
  bool lost() const { return api_lost.load() || file_lost.load(); }

  // Output side. The newest started stream is the writer; the sink and the history are touched only by
  // the writer, under `busy`.
  std::mutex start_mutex;  // control threads only (stream start and drop)
  std::atomic<bool> busy{false};
  std::atomic<const void*> writer{nullptr};
  WavSink sink;
  uint32_t sink_rate = 0;
  uint16_t sink_channels = 0;
  std::unique_ptr<History> history;  // outputs that an input loops back

  // The device clock's instant just past the newest frame a stream of this device played (its writer)
  // or captured: a free-running device resumes there, a paced output never starts before it.
  std::atomic<uint64_t> clock_end{0};
};

namespace {

DeviceDesc describe(const VDevice& d) {
  const auto& s = d.spec;
  DeviceDesc desc;
  desc.id = s.id;
  desc.name = s.name;
  DirectionCaps caps;
  caps.default_config = DeviceConfig{s.rate, s.channels, s.format, s.buffer_frames};
  caps.ranges = std::vector<ConfigRange>{{s.min_channels, s.max_channels, s.format, s.min_rate, s.max_rate}};
  if (s.direction == Direction::Output) {
    desc.output = std::move(caps);
    desc.is_default_output = s.is_default;
  } else {
    desc.input = std::move(caps);
    desc.is_default_input = s.is_default;
  }
  return desc;
}

class VirtualStream : public Stream {
 public:
  VirtualStream(std::shared_ptr<VDevice> dev, DeviceConfig cfg, DeviceClock clock, ErrorCallback error)
      : dev_(std::move(dev)), cfg_(cfg), clock_(clock), error_(std::move(error)) {
    buffer_.resize(static_cast<std::size_t>(cfg_.buffer_frames) * cfg_.channels *
                   sample_format_bytes(cfg_.format));
  }
  ~VirtualStream() override { stop_thread(); }

  const DeviceConfig& config() const override { return cfg_; }

  HostResult<void> start() override {
    if (thread_.joinable()) return zv::Ok{};
    if (dev_->lost()) return host_err(std::string(kGoneText) + " : " + dev_->spec.id);
    ZV_TRY(before_start());
    thread_ = std::thread([this] { run(); });
    return zv::Ok{};
  }

 protected:
  // Sets `frame_`, the device-clock frame of the first buffer. Control thread.
  virtual HostResult<void> before_start() = 0;
  // One buffer starting at device frame `frame_`: fill or consume `buffer_`, calling the data callback.
  // Device thread.
  virtual void period(const StreamTiming& t) = 0;
  virtual void on_lost() {}
  virtual const char* thread_name() const = 0;
  virtual bool is_output() const = 0;

  void stop_thread() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  std::size_t samples() const { return static_cast<std::size_t>(cfg_.buffer_frames) * cfg_.channels; }
  uint64_t period_ns() const { return static_cast<uint64_t>(cfg_.buffer_frames * 1e9 / cfg_.rate); }
  uint64_t instant(uint64_t frame) const { return clock_.at_frame(frame, cfg_.rate); }
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

  std::shared_ptr<VDevice> dev_;
  DeviceConfig cfg_;
  DeviceClock clock_;
  ErrorCallback error_;
  std::vector<uint8_t> buffer_;
  uint64_t frames_done_ = 0;  // frames handed to or taken from the callback
  uint64_t frame_ = 0;        // device-clock frame of the next buffer's first frame

 private:
  void run() {
    realtime_thread_setup(thread_name(), clock_.paced());
    const uint64_t len = period_ns();
    // Paced and this far behind (a stalled machine): the device skips ahead rather than burst.
    const uint64_t late = std::max<uint64_t>(8 * len, 40'000'000);
    while (!stopping()) {
      if (dev_->lost()) {
        on_lost();
        if (error_) error_(StreamErrorKind::DeviceGone, kGoneText);
        // A lost device never calls back again: wait for the drop.
        while (!stopping()) sleep_ns(2'000'000);
        return;
      }
      // An output buffer is asked for one period before its first frame plays; an input buffer is
      // delivered once its last frame has been captured.
      uint64_t due = due_instant(len);
      StreamTiming t;
      if (clock_.paced()) {
        uint64_t now = clock_.now();
        if (now > due + late) {
          if (is_output()) {
            frame_ = std::max(frame_, clock_.frame_at(now + len, cfg_.rate, true));
          } else {
            const uint64_t captured = clock_.frame_at(now, cfg_.rate, false);
            frame_ = std::max(frame_, captured - std::min<uint64_t>(captured, cfg_.buffer_frames));
          }
          due = due_instant(len);
        }
        sleep_until_ns(clock_.real_at(due));
        t.callback_ns = std::max(clock_.now(), due);
      } else {
        t.callback_ns = due;
      }
      t.device_ns = instant(frame_);
      period(t);
      frames_done_ += cfg_.buffer_frames;
      frame_ += cfg_.buffer_frames;
    }
  }

  uint64_t due_instant(uint64_t len) const {
    if (is_output()) {
      const uint64_t first = instant(frame_);
      return first > len ? first - len : 0;
    }
    return instant(frame_) + len;
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
};

class VirtualOutputStream final : public VirtualStream {
 public:
  VirtualOutputStream(std::shared_ptr<VDevice> dev, DeviceConfig cfg, DeviceClock clock, OutputCallback data,
                      ErrorCallback error)
      : VirtualStream(std::move(dev), cfg, clock, std::move(error)), data_(std::move(data)) {}

  ~VirtualOutputStream() override {
    stop_thread();
    std::lock_guard lk(dev_->start_mutex);
    const void* self = this;
    dev_->writer.compare_exchange_strong(self, nullptr);
  }

 protected:
  HostResult<void> before_start() override {
    std::lock_guard lk(dev_->start_mutex);
    WavSink fresh;
    const auto& s = dev_->spec;
    // The file follows the device across streams; a stream of another shape starts it over, as one
    // header cannot describe both.
    const bool reuse =
        dev_->sink.is_open() && dev_->sink_rate == cfg_.rate && dev_->sink_channels == cfg_.channels;
    if (s.wav_path && !reuse) {
      ZV_TRY_ASSIGN(fresh, WavSink::create(*s.wav_path, cfg_.rate, cfg_.channels, cfg_.format));
    }
    // A free-running device resumes where its last stream stopped; a paced one plays its first frame a
    // period from now, never over frames an earlier stream still has queued.
    uint64_t start = dev_->clock_end.load();
    if (clock_.paced()) start = std::max(start, clock_.now() + period_ns());
    frame_ = clock_.frame_at(start, cfg_.rate, true);
    SpinGuard g(dev_->busy);
    if (s.wav_path && !reuse) {
      dev_->sink = std::move(fresh);
      dev_->sink_rate = cfg_.rate;
      dev_->sink_channels = cfg_.channels;
    }
    dev_->writer.store(this);
    return zv::Ok{};
  }

  const char* thread_name() const override { return "zv-virtual-out"; }
  bool is_output() const override { return true; }

  void period(const StreamTiming& t) override {
    data_(buffer_.data(), samples(), cfg_.format, t);
    if (dev_->writer.load(std::memory_order_acquire) != this) return;
    History* h = dev_->history.get();
    if (h && !clock_.paced()) {
      // Free-running threads race: give a slow loopback reader a bounded chance to read what this buffer
      // would overwrite, so runs are repeatable.
      const uint64_t end = std::max(frame_, h->written.load(std::memory_order_relaxed)) + cfg_.buffer_frames;
      for (int i = 0; i < 500 && !stopping() && h->would_overwrite_unread(end); ++i) sleep_ns(200'000);
    }
    SpinGuard g(dev_->busy);
    if (dev_->writer.load(std::memory_order_relaxed) != this) return;
    if (dev_->sink.is_open()) (void)dev_->sink.append(buffer_.data(), samples());
    if (h) store_history(*h);
    raise_to(dev_->clock_end, instant(frame_ + cfg_.buffer_frames));
  }

 private:
  void store_history(History& h) {
    uint64_t w = h.written.load(std::memory_order_relaxed);
    // Frames between the last stored one and this buffer were not played: silence. (A stream of another
    // rate than the previous one cannot go back on the frame grid; it continues after it.)
    if (frame_ > w) {
      for (uint64_t f = std::max(w, frame_ - std::min(frame_, h.capacity)); f < frame_; ++f) {
        float* slot = &h.data[(f % h.capacity) * h.channels];
        for (uint16_t c = 0; c < h.channels; ++c) slot[c] = 0.0f;
      }
      w = frame_;
    }
    for (uint32_t f = 0; f < cfg_.buffer_frames; ++f) {
      float* slot = &h.data[((w + f) % h.capacity) * h.channels];
      for (uint16_t c = 0; c < h.channels; ++c) {
        slot[c] = c < cfg_.channels
                      ? read_sample(buffer_.data(), std::size_t{f} * cfg_.channels + c, cfg_.format)
                      : 0.0f;
      }
    }
    h.written.store(w + cfg_.buffer_frames, std::memory_order_release);
  }

  OutputCallback data_;
};

class VirtualInputStream final : public VirtualStream {
 public:
  VirtualInputStream(std::shared_ptr<VDevice> dev, DeviceConfig cfg, DeviceClock clock, InputCallback data,
                     ErrorCallback error, std::shared_ptr<const WavData> wav,
                     std::shared_ptr<VDevice> loop_dev)
      : VirtualStream(std::move(dev), cfg, clock, std::move(error)),
        data_(std::move(data)),
        wav_(std::move(wav)),
        loop_dev_(std::move(loop_dev)) {}
  ~VirtualInputStream() override {
    stop_thread();
    release_reader();
  }

 protected:
  HostResult<void> before_start() override {
    // Paced: capture starts now. Free-running: a loopback input starts where its output has got to (so
    // an input started first hears the output's first frame after exactly the delay); any other input
    // where its device's last stream stopped.
    uint64_t start;
    if (clock_.paced())
      start = clock_.now();
    else
      start = (loop_dev_ ? loop_dev_ : dev_)->clock_end.load();
    frame_ = clock_.frame_at(start, cfg_.rate, true);
    if (loop_dev_) {
      History& h = *loop_dev_->history;
      for (int i = 0; i < History::kReaders && reader_ < 0; ++i) {
        uint64_t none = History::kNoReader;
        if (h.readers[i].compare_exchange_strong(none, oldest_needed())) reader_ = i;
      }
    }
    return zv::Ok{};
  }
  const char* thread_name() const override { return "zv-virtual-in"; }
  bool is_output() const override { return false; }
  void on_lost() override { release_reader(); }

  void period(const StreamTiming& t) override {
    fill();
    data_(buffer_.data(), samples(), cfg_.format, t);
    raise_to(dev_->clock_end, instant(frame_ + cfg_.buffer_frames));
    if (reader_ >= 0) {
      const uint64_t next = frame_ + cfg_.buffer_frames;
      const uint64_t delay = dev_->spec.source.delay_frames;
      loop_dev_->history->readers[reader_].store(next > delay ? next - delay : 0, std::memory_order_release);
    }
  }

 private:
  uint64_t oldest_needed() const {
    const uint64_t delay = dev_->spec.source.delay_frames;
    return frame_ > delay ? frame_ - delay : 0;
  }
  void release_reader() {
    if (reader_ < 0) return;
    loop_dev_->history->readers[reader_].store(History::kNoReader, std::memory_order_release);
    reader_ = -1;
  }

  void put(uint32_t frame, uint16_t ch, float v) {
    write_sample(buffer_.data(), std::size_t{frame} * cfg_.channels + ch, cfg_.format, v);
  }

  void fill() {
    const auto& src = dev_->spec.source;
    const uint32_t n = cfg_.buffer_frames;
    const uint16_t chs = cfg_.channels;
    switch (src.kind) {
      case VirtualSource::Kind::Silence:
        for (uint32_t f = 0; f < n; ++f)
          for (uint16_t c = 0; c < chs; ++c) put(f, c, 0.0f);
        return;
      case VirtualSource::Kind::Sine: {
        const double w = 2.0 * std::numbers::pi * src.sine_hz / cfg_.rate;
        for (uint32_t f = 0; f < n; ++f) {
          // From the frame index, not an accumulated phase, so long runs do not drift.
          const double x = static_cast<double>(frames_done_ + f);
          const float v = static_cast<float>(src.amplitude * std::sin(w * x));
          for (uint16_t c = 0; c < chs; ++c) put(f, c, v);
        }
        return;
      }
      case VirtualSource::Kind::Wav: {
        const uint64_t frames = wav_->samples.size() / wav_->channels;
        for (uint32_t f = 0; f < n; ++f) {
          if (wav_pos_ >= frames && src.loop && frames > 0) wav_pos_ = 0;
          for (uint16_t c = 0; c < chs; ++c) {
            put(f, c,
                wav_pos_ < frames ? wav_->samples[wav_pos_ * wav_->channels + c % wav_->channels] : 0.0f);
          }
          if (wav_pos_ < frames) ++wav_pos_;
        }
        return;
      }
      case VirtualSource::Kind::Loopback:
        fill_loopback();
        return;
    }
  }

  // Input frame F of the device clock hears the output's frame F − delay: what played `delay` frames
  // before this frame's capture instant.
  void fill_loopback() {
    History& h = *loop_dev_->history;
    const uint32_t n = cfg_.buffer_frames;
    const uint64_t delay = dev_->spec.source.delay_frames;
    const uint64_t first = frame_;
    const uint64_t end = first + n;  // exclusive, before the delay
    if (end > delay) {
      // Free-running threads race, and a paced output may run a little late: give a running output a
      // bounded chance to catch up so runs are repeatable.
      const bool wait = !clock_.paced() || (loop_dev_->writer.load() != nullptr && !loop_dev_->lost());
      for (int i = 0;
           wait && i < 500 && !stopping() && h.written.load(std::memory_order_acquire) < end - delay; ++i)
        sleep_ns(200'000);
    }
    const uint64_t written = h.written.load(std::memory_order_acquire);
    for (uint32_t j = 0; j < n; ++j) {
      const uint64_t idx = first + j;
      const bool have = idx >= delay && idx - delay < written && idx - delay + h.capacity > written;
      const float* slot = have ? &h.data[((idx - delay) % h.capacity) * h.channels] : nullptr;
      for (uint16_t c = 0; c < cfg_.channels; ++c)
        put(j, c, slot ? slot[std::min<uint16_t>(c, h.channels - 1)] : 0.0f);
    }
  }

  InputCallback data_;
  std::shared_ptr<const WavData> wav_;
  std::shared_ptr<VDevice> loop_dev_;
  uint64_t wav_pos_ = 0;
  int reader_ = -1;  // this input's slot among its output's history readers
};

}  // namespace

struct VirtualHost::Impl {
  VirtualConfig config;
  DeviceClock clock;
  std::vector<std::shared_ptr<VDevice>> devices;

  std::mutex watch_mutex;
  std::condition_variable watch_cv;
  bool watch_quit = false;
  std::thread watcher;

  std::shared_ptr<VDevice> find(std::string_view id) const {
    for (const auto& d : devices)
      if (d->spec.id == id) return d;
    return nullptr;
  }

  void watch() {
    realtime_thread_setup("zv-virtual-ctl", false);
    std::unique_lock lk(watch_mutex);
    while (!watch_quit) {
      lk.unlock();
      if (auto lost = virtual_control_read(*config.control_path); lost.ok()) {
        for (const auto& d : devices)
          d->file_lost.store(std::find(lost->begin(), lost->end(), d->spec.id) != lost->end());
      }
      lk.lock();
      watch_cv.wait_for(lk, std::chrono::milliseconds(50), [this] { return watch_quit; });
    }
  }

  template <typename Callback>
  HostResult<std::shared_ptr<VDevice>> check(std::string_view id, Direction dir, const StreamRequest& r,
                                             const Callback& data) const {
    auto d = find(id);
    if (!d || d->lost()) return host_err("périphérique introuvable : " + std::string(id));
    const auto& s = d->spec;
    if (s.direction != dir)
      return host_err(s.id + (dir == Direction::Output ? " n'est pas une sortie" : " n'est pas une entrée"));
    if (!data) return host_err("aucune fonction de rappel pour " + s.id);
    if (r.format != s.format)
      return host_err("format " + std::string(sample_format_name(r.format)) + " non pris en charge par " +
                      s.id + " (" + std::string(sample_format_name(s.format)) + ")");
    if (r.rate < s.min_rate || r.rate > s.max_rate)
      return host_err("fréquence " + std::to_string(r.rate) + " Hz non prise en charge par " + s.id + " (" +
                      std::to_string(s.min_rate) + "–" + std::to_string(s.max_rate) + " Hz)");
    if (r.channels < s.min_channels || r.channels > s.max_channels)
      return host_err(std::to_string(r.channels) + " canaux non pris en charge par " + s.id);
    if (r.buffer_frames && (*r.buffer_frames == 0 || *r.buffer_frames > 65536))
      return host_err("taille de tampon " + std::to_string(*r.buffer_frames) + " non prise en charge par " +
                      s.id);
    return d;
  }
};

VirtualHost::VirtualHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VirtualHost::~VirtualHost() {
  if (impl_->watcher.joinable()) {
    {
      std::lock_guard lk(impl_->watch_mutex);
      impl_->watch_quit = true;
    }
    impl_->watch_cv.notify_all();
    impl_->watcher.join();
  }
}

HostResult<std::shared_ptr<VirtualHost>> VirtualHost::open(const std::string& json_path) {
  ZV_TRY_ASSIGN(VirtualConfig cfg, virtual_config_load(json_path));
  return from_config(std::move(cfg));
}

HostResult<std::shared_ptr<VirtualHost>> VirtualHost::from_config(VirtualConfig config) {
  auto impl = std::make_unique<Impl>();
  impl->clock = DeviceClock{monotonic_now_ns(), config.clock,
                            config.clock == VirtualClock::Paced ? config.factor : 1.0};
  for (const auto& s : config.devices) {
    auto d = std::make_shared<VDevice>();
    d->spec = s;
    d->clock_end.store(impl->clock.origin_ns);
    impl->devices.push_back(std::move(d));
  }
  // Size each looped-back output's history for the longest delay asked of it plus two seconds.
  for (const auto& in : impl->devices) {
    const auto& src = in->spec.source;
    if (in->spec.direction != Direction::Input || src.kind != VirtualSource::Kind::Loopback) continue;
    auto out = impl->find(src.loopback_id);
    if (!out) return host_err("aucune sortie « " + src.loopback_id + " »");
    // (Two largest buffers of slack, so a free-running output and its reader never wait on each other.)
    const uint64_t want = src.delay_frames + 2ull * out->spec.max_rate + 2 * 65536;
    if (!out->history || out->history->capacity < want) {
      auto h = std::make_unique<History>();
      h->capacity = want;
      h->channels = std::max<uint16_t>(1, out->spec.max_channels);
      h->data.assign(want * h->channels, 0.0f);
      out->history = std::move(h);
    }
  }
  impl->config = std::move(config);
  auto host = std::shared_ptr<VirtualHost>(new VirtualHost(std::move(impl)));
  if (host->impl_->config.control_path) {
    Impl* i = host->impl_.get();
    // Read once before returning, so a device listed as lost at start-up is never seen present.
    if (auto lost = virtual_control_read(*i->config.control_path); lost.ok()) {
      for (const auto& d : i->devices)
        d->file_lost.store(std::find(lost->begin(), lost->end(), d->spec.id) != lost->end());
    }
    i->watcher = std::thread([i] { i->watch(); });
  }
  return host;
}

HostResult<std::vector<DeviceDesc>> VirtualHost::devices() {
  std::vector<DeviceDesc> out;
  for (const auto& d : impl_->devices)
    if (!d->lost()) out.push_back(describe(*d));
  return out;
}

std::optional<DeviceDesc> VirtualHost::default_device(Direction dir) {
  for (const auto& d : impl_->devices)
    if (!d->lost() && d->spec.is_default && d->spec.direction == dir) return describe(*d);
  return std::nullopt;
}

std::optional<DeviceDesc> VirtualHost::find_device(std::string_view id) {
  auto d = impl_->find(id);
  if (!d || d->lost()) return std::nullopt;
  return describe(*d);
}

namespace {
DeviceConfig built_config(const VDevice& d, const StreamRequest& r) {
  return DeviceConfig{r.rate, r.channels, r.format, r.buffer_frames.value_or(d.spec.buffer_frames)};
}
}  // namespace

HostResult<std::unique_ptr<Stream>> VirtualHost::build_output_stream(std::string_view id,
                                                                     const StreamRequest& r,
                                                                     OutputCallback data,
                                                                     ErrorCallback error) {
  ZV_TRY_ASSIGN(auto d, impl_->check(id, Direction::Output, r, data));
  const DeviceConfig cfg = built_config(*d, r);
  return std::unique_ptr<Stream>(
      std::make_unique<VirtualOutputStream>(d, cfg, impl_->clock, std::move(data), std::move(error)));
}

HostResult<std::unique_ptr<Stream>> VirtualHost::build_input_stream(std::string_view id,
                                                                    const StreamRequest& r,
                                                                    InputCallback data, ErrorCallback error) {
  ZV_TRY_ASSIGN(auto d, impl_->check(id, Direction::Input, r, data));
  const auto& src = d->spec.source;
  std::shared_ptr<const WavData> wav;
  if (src.kind == VirtualSource::Kind::Wav) {
    ZV_TRY_ASSIGN(WavData w, wav_read(src.wav_path));
    wav = std::make_shared<const WavData>(std::move(w));
  }
  std::shared_ptr<VDevice> loop_dev;
  if (src.kind == VirtualSource::Kind::Loopback) loop_dev = impl_->find(src.loopback_id);
  const DeviceConfig cfg = built_config(*d, r);
  return std::unique_ptr<Stream>(std::make_unique<VirtualInputStream>(
      d, cfg, impl_->clock, std::move(data), std::move(error), std::move(wav), loop_dev));
}

bool VirtualHost::set_lost(std::string_view id, bool lost) {
  auto d = impl_->find(id);
  if (!d) return false;
  d->api_lost.store(lost);
  return true;
}

}  // namespace zv::audio::host
