#include "zorvane-audio/src/host/virtual_streams.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "zorvane-audio/src/host/realtime_thread.h"

namespace zv::audio::host::virtual_devices {
namespace {

constexpr const char* kGoneText = "périphérique débranché";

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
    // A device slow to start: nothing comes until the delay is over (paced, what it would have
    // captured meanwhile is skipped below).
    for (uint64_t waited = 0;
         waited < uint64_t{dev_->spec.start_delay_ms} * 1'000'000 && !stopping() && !dev_->lost();
         waited += 2'000'000)
      sleep_ns(2'000'000);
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

std::unique_ptr<Stream> virtual_output_stream(std::shared_ptr<VDevice> dev, DeviceConfig cfg,
                                              DeviceClock clock, OutputCallback data, ErrorCallback error) {
  return std::make_unique<VirtualOutputStream>(std::move(dev), cfg, clock, std::move(data), std::move(error));
}

std::unique_ptr<Stream> virtual_input_stream(std::shared_ptr<VDevice> dev, DeviceConfig cfg,
                                             DeviceClock clock, InputCallback data, ErrorCallback error,
                                             std::shared_ptr<const WavData> wav,
                                             std::shared_ptr<VDevice> loop_dev) {
  return std::make_unique<VirtualInputStream>(std::move(dev), cfg, clock, std::move(data), std::move(error),
                                              std::move(wav), std::move(loop_dev));
}

}  // namespace zv::audio::host::virtual_devices
