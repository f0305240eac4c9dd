/*
 * Runs the microphone analysis on its own thread and ties that thread's life to a MicHandle. The
 * starter blocks until the thread has answered whether its input opened; after that the thread
 * moves samples from the ring through the analysis to MicEvents. The MicStop is shared by the
 * handle and the thread, and the loss flag by the stream's error callback and the loop.
 */
#include "zorvane-audio/src/capture/mic_thread.h"

#include <chrono>
#include <future>
#include <system_error>
#include <vector>

#include "zorvane-audio/src/capture/input_thread_start.h"
#include "zorvane-audio/src/capture/mic_input.h"
#include "zorvane-audio/src/host/realtime_thread.h"

namespace zv::audio {

void MicStop::send() {
  {
    std::lock_guard lk(mu_);
    // Set under the mutex, so a waiter cannot test the flag, miss the notification and then sleep
    // through its whole wait.
    stopped_ = true;
  }
  cv_.notify_all();
}

bool MicStop::wait_for_ms(int ms) {
  std::unique_lock lk(mu_);
  // The predicate is tested before sleeping, so a stop sent earlier returns at once, and a
  // spurious wake-up does not count as a stop.
  return cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

bool MicStop::sent() {
  std::lock_guard lk(mu_);
  return stopped_;
}

MicHandle::MicHandle(std::shared_ptr<MicStop> stop, std::thread thread, std::string device_name,
                     uint32_t rate)
    : stop_(std::move(stop)),
      thread_(std::move(thread)),
      device_name_(std::move(device_name)),
      sample_rate_(rate) {}

// The stop has to go out before the join, which would otherwise wait for a loop that nobody has
// told to end. A moved-from handle has neither a stop nor a joinable thread, hence both tests.
MicHandle::~MicHandle() {
  if (stop_) stop_->send();
  if (thread_.joinable()) thread_.join();
}

void mic_frame_loop(SpscRing<float>& ring, uint32_t rate, const std::atomic<bool>& lost, MicEvents& events,
                    MicStop& stop) {
  MicAnalysis a = mic_analysis_new(rate);
  // One hop per batch: an input that delivers faster than the analysis runs never leaves the ring empty,
  // so the stop and the loss are looked at between batches, not once it is drained.
  std::vector<float> chunk(a.hop_size);
  // Counted from the start of the loop, so a device that never delivers is also reported after the
  // silence limit.
  auto last_frame = std::chrono::steady_clock::now();
  bool more = false;
  while (true) {
    if (more ? stop.sent() : stop.wait_for_ms(5)) return;
    if (lost.load()) {
      events.lost();
      return;
    }
    const std::size_t n = ring.pop_some(chunk.data(), chunk.size());
    // A batch is no longer than a hop, so it completes at most one frame, whatever was left over
    // from the batch before.
    for (std::size_t i = 0; i < n; ++i) {
      if (auto f = mic_analyze_hop(a, chunk[i])) {
        events.frame(*f);
        last_frame = std::chrono::steady_clock::now();
      }
    }
    // A full batch means the ring may hold more, so the next turn skips the wait. At 48000 Hz, 960
    // samples read give true and 959 give false.
    more = n == chunk.size();
    if (std::chrono::steady_clock::now() - last_frame > std::chrono::milliseconds(kMicSilentLossMs)) {
      events.lost();
      return;
    }
  }
}

namespace {

struct Opened {
  std::string device_name;
  uint32_t rate = 0;
};

void mic_thread_main(std::shared_ptr<host::AudioHost> host, std::optional<std::string> device_id,
                     std::shared_ptr<MicEvents> events, std::shared_ptr<MicStop> stop,
                     std::promise<AudioResult<Opened>> opened) {
  host::realtime_thread_setup("audio-input", false);
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto input = mic_open_input(*host, device_id, lost);
  if (!input.ok()) {
    opened.set_value(zv::Err{std::move(input).error()});
    return;
  }
  // Answered before the loop begins, since the starting thread is blocked on this promise. Only an
  // error after this point is reported through the events.
  opened.set_value(Opened{input->device_name, input->rate});
  // A fault ends the thread as a lost device does: the page is told, the stream closed.
  try {
    mic_frame_loop(*input->ring, input->rate, *lost, *events, *stop);
  } catch (...) {
    // The report may itself throw; that is swallowed, and the input is still closed on the way
    // out.
    try {
      events->lost();
    } catch (...) {
    }
  }
  // Leaving the scope drops the stream first, which stops capture, then the ring.
}

}  // namespace

AudioResult<std::unique_ptr<MicHandle>> mic_thread_start(std::shared_ptr<host::AudioHost> host,
                                                         const std::optional<std::string>& device_id,
                                                         std::shared_ptr<MicEvents> events) {
  auto stop = std::make_shared<MicStop>();
  // The lambda takes its own copy of the stop pointer, leaving this one for the handle.
  auto started = input_thread_start<Opened>(
      [host = std::move(host), device_id, events = std::move(events), stop](auto opened) mutable {
        mic_thread_main(std::move(host), std::move(device_id), std::move(events), std::move(stop),
                        std::move(opened));
      });
  if (!started.ok()) return zv::Err{std::move(started).error()};
  auto& s = started.value();
  return std::make_unique<MicHandle>(stop, std::move(s.thread), s.opened.device_name, s.opened.rate);
}

}  // namespace zv::audio
