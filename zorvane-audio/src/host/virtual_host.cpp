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

#include "zorvane-audio/src/host/device_thread.h"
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

// What an output played, as float frames indexed by absolute output frame, for the loopback inputs.
struct History {
  uint64_t capacity = 0;  // frames
  uint16_t channels = 1;
  std::vector<float> data;
  std::atomic<uint64_t> written{0};  // frames ever written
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
  VirtualStream(std::shared_ptr<VDevice> dev, DeviceConfig cfg, VirtualClock clock, double factor,
                ErrorCallback error)
      : dev_(std::move(dev)), cfg_(cfg), clock_(clock), factor_(factor), error_(std::move(error)) {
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
  virtual HostResult<void> before_start() { return zv::Ok{}; }
  // One buffer: fill or consume `buffer_`, calling the data callback. Device thread.
  virtual void period(const StreamTiming& t) = 0;
  virtual const char* thread_name() const = 0;
  virtual bool is_output() const = 0;

  void stop_thread() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  std::size_t samples() const { return static_cast<std::size_t>(cfg_.buffer_frames) * cfg_.channels; }

  std::shared_ptr<VDevice> dev_;
  DeviceConfig cfg_;
  VirtualClock clock_;
  double factor_;
  ErrorCallback error_;
  std::vector<uint8_t> buffer_;
  uint64_t frames_done_ = 0;
  std::atomic<bool> stop_{false};

 private:
  void run() {
    device_thread_setup(thread_name(), clock_ == VirtualClock::Paced);
    const double ns_per_frame = 1e9 / (static_cast<double>(cfg_.rate) * factor_);
    const uint64_t period_ns = static_cast<uint64_t>(cfg_.buffer_frames * 1e9 / cfg_.rate);
    uint64_t t0 = monotonic_now_ns();
    uint64_t base_frames = 0;
    while (!stop_.load(std::memory_order_acquire)) {
      if (dev_->lost()) {
        if (error_) error_(StreamErrorKind::DeviceGone, kGoneText);
        // A lost device never calls back again: wait for the drop.
        while (!stop_.load(std::memory_order_acquire)) sleep_ns(2'000'000);
        return;
      }
      const uint64_t now = monotonic_now_ns();
      StreamTiming t;
      t.callback_ns = now;
      t.device_ns = is_output() ? now + period_ns : (now > period_ns ? now - period_ns : 0);
      period(t);
      frames_done_ += cfg_.buffer_frames;
      if (clock_ == VirtualClock::Paced) {
        uint64_t deadline =
            t0 + static_cast<uint64_t>(static_cast<double>(frames_done_ - base_frames) * ns_per_frame);
        const uint64_t after = monotonic_now_ns();
        if (after > deadline + 8 * period_ns) {  // fell far behind (a stalled machine): do not burst
          t0 = after;
          base_frames = frames_done_;
          deadline = after;
        }
        sleep_until_ns(deadline);
      }
    }
  }

  std::thread thread_;
};

class VirtualOutputStream final : public VirtualStream {
 public:
  VirtualOutputStream(std::shared_ptr<VDevice> dev, DeviceConfig cfg, VirtualClock clock, double factor,
                      OutputCallback data, ErrorCallback error)
      : VirtualStream(std::move(dev), cfg, clock, factor, std::move(error)), data_(std::move(data)) {}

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
    SpinGuard g(dev_->busy);
    if (dev_->writer.load(std::memory_order_relaxed) != this) return;
    if (dev_->sink.is_open()) (void)dev_->sink.append(buffer_.data(), samples());
    if (History* h = dev_->history.get()) {
      const uint64_t w = h->written.load(std::memory_order_relaxed);
      for (uint32_t f = 0; f < cfg_.buffer_frames; ++f) {
        float* slot = &h->data[((w + f) % h->capacity) * h->channels];
        for (uint16_t c = 0; c < h->channels; ++c) {
          slot[c] = c < cfg_.channels
                        ? read_sample(buffer_.data(), std::size_t{f} * cfg_.channels + c, cfg_.format)
                        : 0.0f;
        }
      }
      h->written.store(w + cfg_.buffer_frames, std::memory_order_release);
    }
  }

 private:
  OutputCallback data_;
};

class VirtualInputStream final : public VirtualStream {
 public:
  VirtualInputStream(std::shared_ptr<VDevice> dev, DeviceConfig cfg, VirtualClock clock, double factor,
                     InputCallback data, ErrorCallback error, std::shared_ptr<const WavData> wav,
                     std::shared_ptr<VDevice> loop_dev)
      : VirtualStream(std::move(dev), cfg, clock, factor, std::move(error)),
        data_(std::move(data)),
        wav_(std::move(wav)),
        loop_dev_(std::move(loop_dev)) {}
  ~VirtualInputStream() override { stop_thread(); }

 protected:
  HostResult<void> before_start() override {
    if (loop_dev_) loop_base_ = loop_dev_->history->written.load();
    return zv::Ok{};
  }
  const char* thread_name() const override { return "zv-virtual-in"; }
  bool is_output() const override { return false; }

  void period(const StreamTiming& t) override {
    fill();
    data_(buffer_.data(), samples(), cfg_.format, t);
  }

 private:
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

  void fill_loopback() {
    History& h = *loop_dev_->history;
    const uint32_t n = cfg_.buffer_frames;
    const uint64_t delay = dev_->spec.source.delay_frames;
    // Frame j of this buffer hears output frame base + done + j - delay.
    const uint64_t first = loop_base_ + frames_done_;
    const uint64_t end = first + n;  // exclusive, before the delay
    if (clock_ == VirtualClock::Free && end > delay) {
      // Free-running threads race: give the output a bounded chance to catch up so runs are repeatable.
      for (int i = 0; i < 500 && h.written.load(std::memory_order_acquire) < end - delay; ++i)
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
  uint64_t loop_base_ = 0;
};

}  // namespace

struct VirtualHost::Impl {
  VirtualConfig config;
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
    device_thread_setup("zv-virtual-ctl", false);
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
  for (const auto& s : config.devices) {
    auto d = std::make_shared<VDevice>();
    d->spec = s;
    impl->devices.push_back(std::move(d));
  }
  // Size each looped-back output's history for the longest delay asked of it plus two seconds.
  for (const auto& in : impl->devices) {
    const auto& src = in->spec.source;
    if (in->spec.direction != Direction::Input || src.kind != VirtualSource::Kind::Loopback) continue;
    auto out = impl->find(src.loopback_id);
    if (!out) return host_err("aucune sortie « " + src.loopback_id + " »");
    const uint64_t want = src.delay_frames + 2ull * out->spec.max_rate + 65536;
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
  return std::unique_ptr<Stream>(std::make_unique<VirtualOutputStream>(
      d, cfg, impl_->config.clock, impl_->config.factor, std::move(data), std::move(error)));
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
  return std::unique_ptr<Stream>(
      std::make_unique<VirtualInputStream>(d, cfg, impl_->config.clock, impl_->config.factor, std::move(data),
                                           std::move(error), std::move(wav), loop_dev));
}

bool VirtualHost::set_lost(std::string_view id, bool lost) {
  auto d = impl_->find(id);
  if (!d) return false;
  d->api_lost.store(lost);
  return true;
}

}  // namespace zv::audio::host
