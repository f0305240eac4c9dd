/*
 * Lists ALSA PCMs, reads what they can do, and runs playback or capture on a chosen one. Listing
 * and lookup open a PCM briefly through probe, which closes it again and records either its ranges
 * or why they could not be read. Building turns an id into a PCM name, opens it, settles hardware
 * and then software parameters, and hands the prepared handle to an AlsaStream. Once started, the
 * stream's own thread moves one period at a time between callback and device, and recover decides
 * after a failed transfer whether the loop goes on. The destructor joins that thread before
 * closing the handle.
 */
#include "zorvane-audio/src/host/alsa_host.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "zorvane-audio/src/host/realtime_thread.h"

namespace zv::audio::host {
namespace {

constexpr std::string_view kPrefix = "ALSA:";
constexpr uint32_t kDefaultBuffer = 512;
// The order matters: probe takes the first format the device accepts as its default. A device that
// accepts I32 and I16 but not F32 defaults to I32.
constexpr SampleFormat kFormats[] = {SampleFormat::F32, SampleFormat::I32, SampleFormat::I24,
                                     SampleFormat::I16, SampleFormat::U16, SampleFormat::U8,
                                     SampleFormat::F64};

snd_pcm_format_t to_alsa(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16:
      return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::I24:
      return SND_PCM_FORMAT_S24_LE;  // 24 bits in the low three bytes of a word
    case SampleFormat::I32:
      return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::U16:
      return SND_PCM_FORMAT_U16_LE;
    case SampleFormat::F32:
      return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::U8:
      return SND_PCM_FORMAT_U8;
    case SampleFormat::F64:
      return SND_PCM_FORMAT_FLOAT64_LE;
  }
  // With no default label above, compilers can warn about an enumerator that lacks a case; such a
  // value ends here.
  return SND_PCM_FORMAT_UNKNOWN;
}

// alsa-lib prints its own errors to stderr; they are reported through our results instead.
void quiet_handler(const char*, int, const char*, int, const char*, ...) {}

std::string alsa_text(int err) {
  return snd_strerror(err);
}

snd_pcm_stream_t to_stream(Direction d) {
  return d == Direction::Output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

// Frees the parameter block on every return path; probe and build both have several early ones.
struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
};

// Owns an open handle until release() hands it on, so an early return in build closes the device.
struct Pcm {
  snd_pcm_t* pcm = nullptr;
  ~Pcm() {
    if (pcm) snd_pcm_close(pcm);
  }
  snd_pcm_t* release() { return std::exchange(pcm, nullptr); }
};

// The returned handle is borrowed: holder keeps ownership and closes it. Non-blocking mode
// outlasts the open, so later reads and writes return -EAGAIN instead of waiting, which recover
// handles.
HostResult<snd_pcm_t*> open_pcm(const std::string& name, Direction d, Pcm& holder) {
  const int err = snd_pcm_open(&holder.pcm, name.c_str(), to_stream(d), SND_PCM_NONBLOCK);
  if (err < 0) {
    // Leaves nothing for the holder's destructor to close after a failed open.
    holder.pcm = nullptr;
    return host_err("impossible d'ouvrir le périphérique ALSA « " + name + " » : " + alsa_text(err));
  }
  return holder.pcm;
}

// Ranges and default configuration of one PCM in one direction.
DirectionCaps probe(const std::string& name, Direction d) {
  DirectionCaps caps;
  Pcm holder;
  auto opened = open_pcm(name, d, holder);
  if (!opened.ok()) {
    // The same error goes into both parts, so a caller sees the reason whichever one it reads.
    caps.ranges = zv::Err{opened.error()};
    caps.default_config = zv::Err{opened.error()};
    return caps;
  }
  HwParams hw;
  // Fills hw with the full configuration space. Nothing below narrows or installs it, so the
  // limits read are those of the whole device, not of one format.
  int err = snd_pcm_hw_params_any(holder.pcm, hw.p);
  if (err < 0) {
    caps.ranges = host_err("configuration ALSA illisible pour « " + name + " » : " + alsa_text(err));
    caps.default_config = zv::Err{caps.ranges.error()};
    return caps;
  }
  unsigned rmin = 0, rmax = 0, cmin = 0, cmax = 0;
  int dir = 0;
  snd_pcm_hw_params_get_rate_min(hw.p, &rmin, &dir);
  snd_pcm_hw_params_get_rate_max(hw.p, &rmax, &dir);
  snd_pcm_hw_params_get_channels_min(hw.p, &cmin);
  snd_pcm_hw_params_get_channels_max(hw.p, &cmax);
  // Plug-in PCMs report channel maxima in the thousands; nothing here plays more than 64.
  cmin = std::min(cmin, 64u);
  cmax = std::min(cmax, 64u);
  std::vector<ConfigRange> ranges;
  for (const SampleFormat f : kFormats) {
    // Testing does not restrict hw, so one format's result cannot affect the next. The ranges
    // therefore differ only in format and share the channel and rate limits.
    if (snd_pcm_hw_params_test_format(holder.pcm, hw.p, to_alsa(f)) == 0)
      ranges.push_back({static_cast<uint16_t>(cmin), static_cast<uint16_t>(cmax), f, rmin, rmax});
  }
  if (ranges.empty()) {
    caps.ranges = host_err("aucun format d'échantillon utilisable sur « " + name + " »");
    caps.default_config = zv::Err{caps.ranges.error()};
    return caps;
  }
  DeviceConfig def;
  def.format = ranges.front().format;  // kFormats is the order of preference
  // Stereo where possible, else the nearest allowed count: limits 1..64 give 2, 1..1 gives 1, 8..8
  // gives 8. Raising both limits to at least 1 prevents a default of zero channels.
  def.channels = static_cast<uint16_t>(std::clamp(2u, std::max(cmin, 1u), std::max(cmax, 1u)));
  // Prefers 48000, then 44100, then the lowest rate: 8000..192000 gives 48000, 44100..44100 gives
  // 44100, 88200..192000 gives 88200.
  def.rate = (rmin <= 48000 && 48000 <= rmax) ? 48000 : (rmin <= 44100 && 44100 <= rmax) ? 44100 : rmin;
  def.buffer_frames = kDefaultBuffer;
  caps.ranges = std::move(ranges);
  caps.default_config = def;
  return caps;
}

// ALSA allocates the hint text and the caller must free it, hence the copy. A missing hint becomes
// an empty string, which for "IOID" means both directions.
std::string hint_text(void* hint, const char* key) {
  char* v = snd_device_name_get_hint(hint, key);
  if (!v) return {};
  std::string s(v);
  free(v);
  return s;
}

// Takes ownership of a configured, prepared PCM. After start(), the device thread alone uses the
// PCM, the buffer and the callbacks until the destructor has joined it.
class AlsaStream final : public Stream {
 public:
  AlsaStream(snd_pcm_t* pcm, Direction dir, DeviceConfig cfg, OutputCallback out, InputCallback in,
             ErrorCallback error)
      : pcm_(pcm), dir_(dir), cfg_(cfg), out_(std::move(out)), in_(std::move(in)), error_(std::move(error)) {
    // Holds exactly one period, so the device thread need not allocate it: 512 frames of 2
    // channels at 4 bytes per sample take 4096 bytes.
    buffer_.resize(static_cast<std::size_t>(cfg_.buffer_frames) * cfg_.channels *
                   sample_format_bytes(cfg_.format));
    snd_pcm_status_malloc(&status_);
  }
  ~AlsaStream() override {
    // The order matters: the thread uses pcm_ and status_, so it must end before they are
    // released. A stream must not be destroyed from its own callbacks, because they run on the
    // thread being joined.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    snd_pcm_status_free(status_);
  }

  const DeviceConfig& config() const override { return cfg_; }

  HostResult<void> start() override {
    // A second call does nothing, even if the device thread has already left its loop.
    if (thread_.joinable()) return zv::Ok{};
    if (dir_ == Direction::Input) {
      // Capture needs an explicit start. Playback starts by itself once run has written enough
      // frames to reach the start threshold set in build.
      const int err = snd_pcm_start(pcm_);
      if (err < 0) return host_err("impossible de démarrer la capture ALSA : " + alsa_text(err));
    }
    thread_ = std::thread([this] { run(); });
    return zv::Ok{};
  }

 private:
  // Converts frames to nanoseconds at the stream's rate: 512 frames at 48000 Hz give 10,666,666
  // ns. A negative delay counts as zero rather than wrapping in the unsigned result.
  uint64_t frames_ns(int64_t frames) const {
    return frames <= 0 ? 0 : static_cast<uint64_t>(static_cast<double>(frames) * 1e9 / cfg_.rate);
  }

  // The status's high-resolution stamp (monotonic, as the software parameters ask) and delay. Plug-ins
  // without a clock leave the stamp at 0: the callback instant stands in.
  void device_clock(uint64_t now, uint64_t& stamp, int64_t& delay) {
    // Set first, so a failed status query still leaves usable values: the callback instant and no
    // delay.
    stamp = now;
    delay = 0;
    if (snd_pcm_status(pcm_, status_) < 0) return;
    snd_htimestamp_t ts;
    snd_pcm_status_get_htstamp(status_, &ts);
    const uint64_t s =
        static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
    if (s != 0) stamp = s;
    delay = snd_pcm_status_get_delay(status_);
  }

  // Handles a failed call. Returns false when the stream is finished (the device is gone or cannot recover).
  bool recover(int err) {
    // Not a fault: the device has no room or no data yet. The 100 ms limit lets the caller's loop
    // look at stop_ again even if the device stays silent.
    if (err == -EAGAIN) {
      snd_pcm_wait(pcm_, 100);
      return true;
    }
    if (err == -EPIPE) {  // xrun: counted, then prepare and go on
      if (error_) error_(StreamErrorKind::Xrun, snd_strerror(err));
      if (snd_pcm_prepare(pcm_) == 0) {
        // A prepared capture PCM is started again here; playback restarts when new writes reach
        // the start threshold.
        if (dir_ == Direction::Input) snd_pcm_start(pcm_);
        return true;
      }
    }
    if (err == -ESTRPIPE) {
      // After a system suspend, resume answers -EAGAIN until the device is back, so it is polled
      // every 10 ms unless the stream is stopping. If resuming fails, prepare restarts the PCM
      // from an empty state; if that fails too, the checks below decide.
      int r;
      while ((r = snd_pcm_resume(pcm_)) == -EAGAIN && !stop_.load()) usleep(10000);
      if (r < 0) r = snd_pcm_prepare(pcm_);
      if (r == 0) return true;
    }
    // These codes end the stream without a recovery attempt, and returning false makes run leave
    // its loop.
    if (err == -ENODEV || err == -EBADFD || err == -ENXIO || err == -EIO) {
      if (error_) error_(StreamErrorKind::DeviceGone, snd_strerror(err));
      return false;
    }
    // Reported before the attempt, so a failure that is then repaired is still seen. If the repair
    // fails, a second report tells the listener to rebuild.
    if (error_) error_(StreamErrorKind::Other, snd_strerror(err));
    if (snd_pcm_recover(pcm_, err, 1) == 0) return true;
    if (error_) error_(StreamErrorKind::StreamInvalid, snd_strerror(err));
    return false;
  }

  void run() {
    realtime_thread_setup(dir_ == Direction::Output ? "zv-alsa-out" : "zv-alsa-in", true);
    // ALSA counts transfers in frames while buffer_ is bytes, so this must match the frame width
    // of the format set in build.
    const std::size_t frame_bytes = std::size_t{cfg_.channels} * sample_format_bytes(cfg_.format);
    const std::size_t samples = std::size_t{cfg_.buffer_frames} * cfg_.channels;
    bool alive = true;
    while (alive && !stop_.load(std::memory_order_acquire)) {
      if (dir_ == Direction::Output) {
        const uint64_t now = monotonic_now_ns();
        uint64_t stamp;
        int64_t delay;
        device_clock(now, stamp, delay);
        // A new first frame plays after those already queued: with a delay of 1536 frames at 48000
        // Hz, device_ns is 32 ms after the stamp.
        out_(buffer_.data(), samples, cfg_.format, StreamTiming{now, stamp + frames_ns(delay)});
        std::size_t done = 0;
        // The device may take only part of the period. done advances by what was accepted, so the
        // rest is offered again, also after a recovered error.
        while (alive && done < cfg_.buffer_frames && !stop_.load(std::memory_order_acquire)) {
          const snd_pcm_sframes_t r =
              snd_pcm_writei(pcm_, buffer_.data() + done * frame_bytes, cfg_.buffer_frames - done);
          if (r < 0) {
            alive = recover(static_cast<int>(r));
          } else {
            done += static_cast<std::size_t>(r);
          }
        }
      } else {
        std::size_t done = 0;
        while (alive && done < cfg_.buffer_frames && !stop_.load(std::memory_order_acquire)) {
          const snd_pcm_sframes_t r =
              snd_pcm_readi(pcm_, buffer_.data() + done * frame_bytes, cfg_.buffer_frames - done);
          if (r < 0) {
            alive = recover(static_cast<int>(r));
          } else {
            done += static_cast<std::size_t>(r);
          }
        }
        // A period cut short by a stop or a lost device is dropped; the callback receives full
        // buffers only.
        if (!alive || done < cfg_.buffer_frames) break;
        const uint64_t now = monotonic_now_ns();
        uint64_t stamp;
        int64_t delay;
        device_clock(now, stamp, delay);
        // The buffer's first frame was captured `delay + period` frames before the stamp.
        const uint64_t back = frames_ns(delay + cfg_.buffer_frames);
        // The comparison keeps the unsigned subtraction from wrapping when the stamp is smaller
        // than the span to go back.
        in_(buffer_.data(), samples, cfg_.format, StreamTiming{now, stamp > back ? stamp - back : 0});
      }
    }
  }

  snd_pcm_t* pcm_;
  Direction dir_;
  DeviceConfig cfg_;
  OutputCallback out_;
  InputCallback in_;
  ErrorCallback error_;
  std::vector<uint8_t> buffer_;
  snd_pcm_status_t* status_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Only the first colon separates the host, so "ALSA:hw:CARD=x,DEV=0" yields "hw:CARD=x,DEV=0".
HostResult<std::string> pcm_name(std::string_view id) {
  const auto parts = parse_device_id(id);
  if (!parts || parts->host != "ALSA")
    return host_err("identifiant de périphérique ALSA invalide : " + std::string(id));
  return std::string(parts->endpoint);
}

// Each hardware call narrows what hw still allows, so later choices depend on earlier ones.
// Access, format, channels and rate must be met exactly; period and buffer size may move to the
// nearest supported value.
HostResult<std::unique_ptr<Stream>> build(std::string_view id, Direction d, const StreamRequest& r,
                                          OutputCallback out, InputCallback in, ErrorCallback error) {
  ZV_TRY_ASSIGN(const std::string name, pcm_name(id));
  Pcm holder;
  ZV_TRY(open_pcm(name, d, holder));
  snd_pcm_t* pcm = holder.pcm;
  HwParams hw;
  const auto fail = [&](const std::string& what, int err) {
    return host_err(what + " sur « " + name + " » : " + alsa_text(err));
  };
  int err;
  if ((err = snd_pcm_hw_params_any(pcm, hw.p)) < 0) return fail("configuration illisible", err);
  if ((err = snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return fail("accès entrelacé refusé", err);
  if ((err = snd_pcm_hw_params_set_format(pcm, hw.p, to_alsa(r.format))) < 0)
    return fail("format " + std::string(sample_format_name(r.format)) + " non pris en charge", err);
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw.p, r.channels)) < 0)
    return fail(std::to_string(r.channels) + " canaux non pris en charge", err);
  if ((err = snd_pcm_hw_params_set_rate(pcm, hw.p, r.rate, 0)) < 0)
    return fail("fréquence " + std::to_string(r.rate) + " Hz non prise en charge", err);
  snd_pcm_uframes_t period = r.buffer_frames.value_or(kDefaultBuffer);
  int dir = 0;
  if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw.p, &period, &dir)) < 0)
    return fail("taille de tampon refusée", err);
  // Four periods of queue: a period of 512 asks for 2048 frames.
  snd_pcm_uframes_t buffer = period * 4;
  if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw.p, &buffer)) < 0)
    return fail("taille de tampon refusée", err);
  if ((err = snd_pcm_hw_params(pcm, hw.p)) < 0) return fail("configuration refusée", err);
  // Reads back the sizes actually installed, since the "near" calls may have changed the request.
  // The thresholds and the stream's buffer rely on these values.
  snd_pcm_hw_params_get_period_size(hw.p, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw.p, &buffer);

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_malloc(&sw);
  snd_pcm_sw_params_current(pcm, sw);
  snd_pcm_sw_params_set_tstamp_mode(pcm, sw, SND_PCM_TSTAMP_ENABLE);
  // Puts device stamps on the same clock as monotonic_now_ns, since StreamTiming reports both side
  // by side.
  snd_pcm_sw_params_set_tstamp_type(pcm, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC);
  // Makes snd_pcm_wait in recover wake once a whole period can be moved.
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  // Playback begins with two periods queued, 1024 frames for a period of 512. The cap matters: a
  // threshold above the buffer size could never be reached by writing.
  if (d == Direction::Output) snd_pcm_sw_params_set_start_threshold(pcm, sw, std::min(buffer, period * 2));
  err = snd_pcm_sw_params(pcm, sw);
  // Freed before the result is checked, so the failure return does not leak it.
  snd_pcm_sw_params_free(sw);
  if (err < 0) return fail("paramètres logiciels refusés", err);
  if ((err = snd_pcm_prepare(pcm)) < 0) return fail("préparation impossible", err);

  DeviceConfig cfg{r.rate, r.channels, r.format, static_cast<uint32_t>(period)};
  // From here the stream owns the handle, and holder's destructor has nothing left to close.
  return std::unique_ptr<Stream>(std::make_unique<AlsaStream>(holder.release(), d, cfg, std::move(out),
                                                              std::move(in), std::move(error)));
}

}  // namespace

// The handler is a library-wide setting, so it is installed once however many hosts are created.
AlsaHost::AlsaHost() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(quiet_handler); });
}

// Probes each listed PCM in the directions its hint names. A failed probe is stored too, so a busy
// device stays in the list with its error.
HostResult<std::vector<DeviceDesc>> AlsaHost::devices() {
  void** hints = nullptr;
  const int err = snd_device_name_hint(-1, "pcm", &hints);
  if (err < 0) return host_err("liste des périphériques ALSA illisible : " + alsa_text(err));
  std::vector<DeviceDesc> out;
  for (void** h = hints; h && *h; ++h) {
    const std::string name = hint_text(*h, "NAME");
    if (name.empty()) continue;
    std::string desc = hint_text(*h, "DESC");
    std::replace(desc.begin(), desc.end(), '\n', ' ');
    const std::string io = hint_text(*h, "IOID");  // empty: both directions
    DeviceDesc d;
    d.id = std::string(kPrefix) + name;
    d.name = desc.empty() ? name : desc;
    if (io.empty() || io == "Output") d.output = probe(name, Direction::Output);
    if (io.empty() || io == "Input") d.input = probe(name, Direction::Input);
    d.is_default_output = d.is_default_input = name == "default";
    out.push_back(std::move(d));
  }
  snd_device_name_free_hint(hints);
  return out;
}

// Works for PCMs absent from the hints, because it opens the name directly. Unlike devices(), it
// drops a direction whose ranges cannot be read, and finds nothing if both fail.
std::optional<DeviceDesc> AlsaHost::find_device(std::string_view id) {
  const auto name = pcm_name(id);
  if (!name.ok()) return std::nullopt;
  DeviceDesc d;
  d.id = std::string(id);
  d.name = *name;
  if (auto c = probe(*name, Direction::Output); c.ranges.ok()) d.output = std::move(c);
  if (auto c = probe(*name, Direction::Input); c.ranges.ok()) d.input = std::move(c);
  if (!d.output && !d.input) return std::nullopt;
  // Prefer the hint's description as the friendly name when the PCM is listed.
  void** hints = nullptr;
  // Optional step: if the listing fails or the description is empty, the PCM name set above
  // remains.
  if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
    for (void** h = hints; *h; ++h) {
      if (hint_text(*h, "NAME") == *name) {
        std::string desc = hint_text(*h, "DESC");
        std::replace(desc.begin(), desc.end(), '\n', ' ');
        if (!desc.empty()) d.name = desc;
        break;
      }
    }
    snd_device_name_free_hint(hints);
  }
  d.is_default_output = d.is_default_input = *name == "default";
  return d;
}

// Relies on the PCM called "default", and returns nothing when that cannot be opened in the
// requested direction.
std::optional<DeviceDesc> AlsaHost::default_device(Direction dir) {
  auto d = find_device("ALSA:default");
  if (!d || !d->supports(dir)) return std::nullopt;
  return d;
}

HostResult<std::unique_ptr<Stream>> AlsaHost::build_output_stream(std::string_view id, const StreamRequest& r,
                                                                  OutputCallback data, ErrorCallback error) {
  // Refused here because calling an empty std::function would throw on the device thread. The
  // error callback may be empty; recover checks it before use.
  if (!data) return host_err("aucune fonction de rappel");
  return build(id, Direction::Output, r, std::move(data), {}, std::move(error));
}

HostResult<std::unique_ptr<Stream>> AlsaHost::build_input_stream(std::string_view id, const StreamRequest& r,
                                                                 InputCallback data, ErrorCallback error) {
  if (!data) return host_err("aucune fonction de rappel");
  return build(id, Direction::Input, r, {}, std::move(data), std::move(error));
}

}  // namespace zv::audio::host
