// The tuner's slot on virtual input devices in this process: a start replaces the running analysis, a
// failed start leaves none running, a stop empties the slot.
#include "app/src/mic/mic_slot.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "zorvane-audio/src/capture/mic_thread.h"
#include "zorvane-audio/src/host/tests/virtual_device.h"
#include "zorvane-audio/src/host/virtual_host.h"

namespace zv {
namespace {

using HostOpened = audio::host::HostResult<std::shared_ptr<audio::host::AudioHost>>;

// Two sine inputs, A at 48000 Hz and default, B at 44100 Hz, so the name and rate in MicInfo show
// which one opened. rate / 100 gives 480 for A and 441 for B, the frames in 10 ms.
HostOpened two_inputs() {
  namespace host = audio::host;
  host::VirtualConfig cfg;
  cfg.clock = host::VirtualClock::Paced;
  for (const auto& [id, name, rate, is_default] : {std::tuple{"virtual:A", "Micro A", 48000u, true},
                                                   std::tuple{"virtual:B", "Micro B", 44100u, false}}) {
    host::VirtualDeviceSpec s = audio::testing::fixed_virtual_device(
        id, name, host::Direction::Input, host::SampleFormat::F32, 1, rate, rate / 100, is_default);
    s.source.kind = host::VirtualSource::Kind::Sine;
    s.source.sine_hz = 440;
    s.source.amplitude = 0.1;
    cfg.devices.push_back(s);
  }
  return std::shared_ptr<host::AudioHost>(*host::VirtualHost::from_config(cfg));
}

// The host itself opens but has no input, so a start gets past the host check and fails only when
// it looks for a device.
HostOpened output_only() {
  namespace host = audio::host;
  host::VirtualConfig cfg;
  cfg.clock = host::VirtualClock::Paced;
  cfg.devices = {audio::testing::fixed_virtual_device("virtual:Sortie", "Sortie", host::Direction::Output,
                                                      host::SampleFormat::F32, 2, 48000, 480)};
  return std::shared_ptr<host::AudioHost>(*host::VirtualHost::from_config(cfg));
}

// Counts the frames that arrive. The analysis thread emits while the test thread reads, so both
// sides lock. The emitter captures a bare this, so a Frames object must outlive each analysis that
// reports to it.
struct Frames {
  std::mutex mu;
  int count = 0;
  EventEmitter emitter() {
    return [this](const std::string& event, const std::string&) {
      std::lock_guard lk(mu);
      if (event == "mic:frame") ++count;
    };
  }
  int seen() {
    std::lock_guard lk(mu);
    return count;
  }
};

TEST(MicSlot, AStartReplacesTheRunningAnalysisAndAStopEmptiesTheSlot) {
  const HostOpened host = two_inputs();
  ASSERT_TRUE(host.ok());
  MicSlot slot;
  Frames frames;

  auto first = mic_start_on(slot, host, std::nullopt, frames.emitter());
  ASSERT_TRUE(first.ok()) << first.error().code;
  EXPECT_EQ(first->device, "Micro A");
  EXPECT_EQ(first->sample_rate, 48000u);
  // A first frame shows that A is really analysing, not just open, before it is replaced.
  ASSERT_TRUE(audio::testing::wait_until([&] { return frames.seen() > 0; }));
  // Weak, because a strong copy would keep the handle alive and expired() could not turn true.
  const std::weak_ptr<audio::MicHandle> running = slot.handle;

  // B is asked for by its id; the result carries its name.
  auto second = mic_start_on(slot, host, std::string("virtual:B"), frames.emitter());
  ASSERT_TRUE(second.ok()) << second.error().code;
  EXPECT_EQ(second->device, "Micro B");
  EXPECT_EQ(second->sample_rate, 44100u);
  EXPECT_TRUE(running.expired());  // the first analysis was stopped and joined before B opened
  ASSERT_TRUE(slot.handle);

  const std::weak_ptr<audio::MicHandle> replaced = slot.handle;
  mic_stop(slot);
  EXPECT_FALSE(slot.handle);
  EXPECT_TRUE(replaced.expired());
}

TEST(MicSlot, AFailedStartLeavesNoAnalysisRunning) {
  const HostOpened host = two_inputs();
  ASSERT_TRUE(host.ok());
  const struct {
    const char* name;
    HostOpened host;
    std::optional<std::string> device;
    const char* code;
  } cases[] = {
      {"no input device", output_only(), std::nullopt, "audio.noInput"},
      {"no audio host", audio::host::host_err("pas d'hôte"), std::nullopt, "audio.inputFailed"},
  };
  // Each round starts a working analysis first, so that the failing start has something to stop.
  // The second case carries a host error, which mic_start_on turns into its code before it tries
  // to open a device.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MicSlot slot;
    Frames frames;
    ASSERT_TRUE(mic_start_on(slot, host, std::nullopt, frames.emitter()).ok());
    const std::weak_ptr<audio::MicHandle> running = slot.handle;
    auto failed = mic_start_on(slot, c.host, c.device, frames.emitter());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, c.code);
    EXPECT_FALSE(slot.handle);
    EXPECT_TRUE(running.expired());
  }
}

}  // namespace
}  // namespace zv
