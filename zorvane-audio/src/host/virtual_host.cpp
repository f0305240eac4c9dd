// The virtual host itself: its devices and their lists, the checks of a stream request, and the watcher
// of the control file that makes devices disappear. The clock, the devices' shared state and the
// streams are in virtual_clock.h, virtual_device.h and virtual_streams.h.
#include "zorvane-audio/src/host/virtual_host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zorvane-audio/src/host/realtime_thread.h"
#include "zorvane-audio/src/host/virtual_clock.h"
#include "zorvane-audio/src/host/virtual_device.h"
#include "zorvane-audio/src/host/virtual_streams.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::audio::host {

using namespace virtual_devices;

// The device vector is filled before the watcher starts and never changes afterwards, so lookups
// take no lock; what changes later is state inside each device, such as its atomic lost flags.
// `watch_mutex` guards only `watch_quit`.
struct VirtualHost::Impl {
  VirtualConfig config;
  DeviceClock clock;
  std::vector<std::shared_ptr<VDevice>> devices;

  std::mutex watch_mutex;
  std::condition_variable watch_cv;
  bool watch_quit = false;
  std::thread watcher;

  // Linear search that returns the first match, or null for an unknown id. Lost devices are
  // returned too, so callers that care must test `lost()` themselves.
  std::shared_ptr<VDevice> find(std::string_view id) const {
    for (const auto& d : devices)
      if (d->spec.id == id) return d;
    return nullptr;
  }

  // Rereads the control file about every 50 ms until `watch_quit` is set. Needs `control_path` to
  // be set, as it is dereferenced unchecked. A failed read leaves each flag as it was, while a
  // missing file reads as an empty list and brings the devices back.
  void watch() {
    realtime_thread_setup("zv-virtual-ctl", false);
    std::unique_lock lk(watch_mutex);
    while (!watch_quit) {
      // The file is read without the mutex, so the destructor can set `watch_quit` meanwhile; the
      // wait below tests the flag before sleeping, so a quit set during the read is not missed.
      lk.unlock();
      if (auto lost = virtual_control_read(*config.control_path); lost.ok()) {
        for (const auto& d : devices)
          d->file_lost.store(std::find(lost->begin(), lost->end(), d->spec.id) != lost->end());
      }
      lk.lock();
      watch_cv.wait_for(lk, std::chrono::milliseconds(50), [this] { return watch_quit; });
    }
  }

  // Shared gate for both build calls: returns the device, or an error for the first test that
  // fails. A lost device gives the same error as an unknown id.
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
    // An absent size is accepted and later replaced by the device's own; 65536 passes, 0 and 65537
    // do not. The history slack in `from_config` relies on this upper limit.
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
      // Setting the flag under the mutex keeps it from slipping in between the watcher's test and
      // its sleep, which would delay the join until the timeout.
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
  // One clock origin serves all the devices, so their frames can be compared. The configured
  // factor counts only when paced.
  impl->clock = DeviceClock{monotonic_now_ns(), config.clock,
                            config.clock == VirtualClock::Paced ? config.factor : 1.0};
  for (const auto& s : config.devices) {
    auto d = std::make_shared<VDevice>();
    d->spec = s;
    // Starting at the origin rather than zero makes a free-running device's first stream begin
    // where the clock does.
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
    // Several inputs may loop back one output: the largest need wins. With a delay of 4800 frames
    // and a 48000 Hz maximum, `want` is 4800 + 96000 + 131072 = 231872 frames. Replacing the
    // buffer is possible here because no stream exists yet.
    if (!out->history || out->history->capacity < want) {
      auto h = std::make_unique<History>();
      h->capacity = want;
      h->channels = std::max<uint16_t>(1, out->spec.max_channels);
      h->data.assign(want * h->channels, 0.0f);
      out->history = std::move(h);
    }
  }
  // Moved only now, since the loop above still reads `config.devices`; the watcher reads its path
  // from this copy.
  impl->config = std::move(config);
  auto host = std::shared_ptr<VirtualHost>(new VirtualHost(std::move(impl)));
  if (host->impl_->config.control_path) {
    // The thread may keep this raw pointer because the destructor joins it before `impl_` is
    // released.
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

// The first present device marked default for that direction wins. If the marked one is lost, the
// result is empty rather than some other device.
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
  // The stream shares ownership of the device and copies the clock, so it keeps no pointer to the
  // host. Its thread begins only at `start()`, which tests `lost()` again.
  return virtual_output_stream(d, cfg, impl_->clock, std::move(data), std::move(error));
}

HostResult<std::unique_ptr<Stream>> VirtualHost::build_input_stream(std::string_view id,
                                                                    const StreamRequest& r,
                                                                    InputCallback data, ErrorCallback error) {
  ZV_TRY_ASSIGN(auto d, impl_->check(id, Direction::Input, r, data));
  const auto& src = d->spec.source;
  std::shared_ptr<const WavData> wav;
  if (src.kind == VirtualSource::Kind::Wav) {
    // The whole file is loaded for each stream built, so an unreadable one fails here and not on
    // the device thread.
    ZV_TRY_ASSIGN(WavData w, wav_read(src.wav_path));
    wav = std::make_shared<const WavData>(std::move(w));
  }
  std::shared_ptr<VDevice> loop_dev;
  // Not null, because `from_config` refuses an unknown loopback id and devices are never removed.
  // The output may be lost at this point.
  if (src.kind == VirtualSource::Kind::Loopback) loop_dev = impl_->find(src.loopback_id);
  const DeviceConfig cfg = built_config(*d, r);
  return virtual_input_stream(d, cfg, impl_->clock, std::move(data), std::move(error), std::move(wav),
                              loop_dev);
}

bool VirtualHost::set_lost(std::string_view id, bool lost) {
  auto d = impl_->find(id);
  if (!d) return false;
  // Kept apart from `file_lost`, which the watcher rewrites on each successful read and would
  // otherwise undo this call. Running streams notice by polling `lost()` on their own threads.
  d->api_lost.store(lost);
  return true;
}

}  // namespace zv::audio::host
