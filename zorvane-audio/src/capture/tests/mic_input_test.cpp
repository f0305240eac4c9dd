/*
 * Opens microphone inputs on a virtual host and checks which device is chosen, what reaches the
 * mono ring, and how failure and loss are reported. The devices play a 100 Hz sine, so samples can
 * be predicted. Samples and the lost flag arrive while the test runs, so the tests poll for them
 * with a deadline of five seconds.
 */
#include "zorvane-audio/src/capture/mic_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "zorvane-audio/src/host/tests/virtual_device.h"
#include "zorvane-audio/src/host/virtual_host.h"

namespace zv::audio {
namespace {

using host::Direction;
using host::SampleFormat;
using namespace std::chrono_literals;

host::VirtualDeviceSpec input(std::string id, bool def, SampleFormat f, uint16_t channels, uint32_t rate) {
  // Built in its own statement because id is moved from in the next one.
  const std::string name = "Micro " + id;
  host::VirtualDeviceSpec s =
      testing::fixed_virtual_device(std::move(id), name, Direction::Input, f, channels, rate, 64, def);
  s.source.kind = host::VirtualSource::Kind::Sine;
  s.source.sine_hz = 100;
  s.source.amplitude = 0.5;
  return s;
}

std::shared_ptr<host::VirtualHost> make_mic_host(std::vector<host::VirtualDeviceSpec> devices) {
  host::VirtualConfig cfg;
  cfg.devices = std::move(devices);
  auto h = host::VirtualHost::from_config(cfg);
  EXPECT_TRUE(h.ok());
  return *h;
}

std::vector<float> wait_for(SpscRing<float>& ring, std::size_t n) {
  // With the deadline, a device that delivers nothing fails the count check below instead of
  // hanging the test; the samples not received stay zero in the result.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (ring.readable() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  std::vector<float> out(n);
  EXPECT_EQ(ring.pop_some(out.data(), n), n);
  return out;
}

TEST(MicOpenInput, OpensTheNamedDeviceWithItsOwnConfiguration) {
  // The device asked for differs from the default in format, channel count and rate, so a wrong
  // fallback shows up in the name and the rate.
  auto host = make_mic_host({input("virtual:Default", true, SampleFormat::F32, 1, 48000),
                             input("virtual:Stereo", false, SampleFormat::I16, 2, 44100)});
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto mic = mic_open_input(*host, std::string("virtual:Stereo"), lost);
  ASSERT_TRUE(mic.ok()) << mic.error().code << " " << mic.error().detail;
  EXPECT_EQ(mic->device_name, "Micro virtual:Stereo");
  EXPECT_EQ(mic->rate, 44100u);
  EXPECT_EQ(mic->ring->capacity(), 22050u);  // half a second of mono
  // Both channels carry the same sine: the mean is the sine itself, through i16.
  const auto got = wait_for(*mic->ring, 200);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The expected value takes the same trip through 16 bits as the device's samples, which is
    // what allows exact equality. Index 0 is phase zero, so the ring must also begin with the
    // first sample of the source, none skipped.
    const float v =
        host::i16_to_f32(host::f32_to_i16(static_cast<float>(0.5 * std::sin(2 * M_PI * 100.0 * i / 44100))));
    ASSERT_EQ(got[i], v) << i;
  }
  EXPECT_FALSE(lost->load());
}

TEST(MicOpenInput, FallsBackToTheDefaultInput) {
  auto host = make_mic_host({input("virtual:Default", true, SampleFormat::F32, 1, 48000)});
  // No id, an id that matches no device and a string that is not in the id form must all end at
  // the default device rather than in an error. The null lost flag shows that a caller may do
  // without one.
  for (const auto& id : std::vector<std::optional<std::string>>{std::nullopt, std::string("virtual:Gone"),
                                                                std::string("not an id")}) {
    auto mic = mic_open_input(*host, id, nullptr);
    ASSERT_TRUE(mic.ok());
    EXPECT_EQ(mic->device_name, "Micro virtual:Default");
    EXPECT_EQ(mic->rate, 48000u);
  }
}

TEST(MicOpenInput, Errors) {
  auto none = make_mic_host({});
  auto r = mic_open_input(*none, std::nullopt, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "audio.noInput");
  EXPECT_EQ(r.error().detail, "");

  // Here a default input exists, so the search succeeds and the failure comes from its sample
  // format, which the detail names. This keeps the error apart from that of the empty host above.
  auto u8 = make_mic_host({input("virtual:Vieux", true, SampleFormat::U8, 1, 8000)});
  r = mic_open_input(*u8, std::nullopt, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "audio.inputFailed");
  EXPECT_EQ(r.error().detail, "u8");
}

TEST(MicOpenInput, LossSetsTheLostFlag) {
  auto host = make_mic_host({input("virtual:Default", true, SampleFormat::F32, 1, 48000)});
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto mic = mic_open_input(*host, std::nullopt, lost);
  ASSERT_TRUE(mic.ok());
  // The input stays open in mic while the device goes away, and the flag is raised asynchronously,
  // hence the polling.
  host->set_lost("virtual:Default", true);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!lost->load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(lost->load());
}

}  // namespace
}  // namespace zv::audio
