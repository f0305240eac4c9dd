#include "zorvane-audio/src/capture/input_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "zorvane-audio/src/host/tests/test_files.h"
#include "zorvane-audio/src/host/virtual_host.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::audio {
namespace {

using host::Direction;
using host::SampleFormat;
using namespace std::chrono_literals;

host::VirtualDeviceSpec device(std::string id, Direction dir, bool def, SampleFormat f, uint16_t channels,
                               uint32_t rate) {
  host::VirtualDeviceSpec s;
  s.id = std::move(id);
  s.name = "Appareil " + s.id;
  s.direction = dir;
  s.is_default = def;
  s.format = f;
  s.channels = channels;
  s.min_channels = 1;
  s.max_channels = std::max<uint16_t>(channels, 1);
  s.rate = s.min_rate = s.max_rate = rate;
  s.buffer_frames = 64;
  return s;
}

std::shared_ptr<host::VirtualHost> make_host(std::vector<host::VirtualDeviceSpec> devices,
                                             host::VirtualClock clock = host::VirtualClock::Free) {
  host::VirtualConfig cfg;
  cfg.clock = clock;
  cfg.devices = std::move(devices);
  auto h = host::VirtualHost::from_config(cfg);
  EXPECT_TRUE(h.ok()) << h.error().message;
  return *h;
}

struct Cells {
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> latency = std::make_shared<std::atomic<uint64_t>>(0);
};

AudioResult<InputCapture> open(host::AudioHost& h, std::optional<std::string> id,
                               std::optional<uint32_t> rate = std::nullopt, Cells cells = {}) {
  return recorder_open_input(h, id, rate, cells.lost, cells.latency);
}

TEST(InputCapture, ChoosesTheDevice) {
  auto h = make_host({device("virtual:Defaut", Direction::Input, true, SampleFormat::F32, 1, 48000),
                      device("virtual:Carte:2", Direction::Input, false, SampleFormat::I16, 2, 44100),
                      device("virtual:Sortie", Direction::Output, true, SampleFormat::F32, 2, 48000)});
  struct Case {
    std::optional<std::string> id;
    std::string name;
  };
  // The id is split at its first colon only; anything that names no device opens the default input.
  for (const auto& c : std::vector<Case>{{"virtual:Carte:2", "Appareil virtual:Carte:2"},
                                         {std::nullopt, "Appareil virtual:Defaut"},
                                         {"virtual:Parti", "Appareil virtual:Defaut"},
                                         {"sans deux-points", "Appareil virtual:Defaut"},
                                         {"ALSA:Carte:2", "Appareil virtual:Defaut"}}) {
    auto cap = open(*h, c.id);
    ASSERT_TRUE(cap.ok()) << cap.error().code;
    EXPECT_EQ(cap->device_name, c.name) << c.id.value_or("-");
  }
  // An output named by its id is taken as asked, and has no input to open.
  auto out = open(*h, std::string("virtual:Sortie"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "audio.inputFailed");

  auto none = make_host({device("virtual:Sortie", Direction::Output, true, SampleFormat::F32, 2, 48000)});
  auto e = open(*none, std::nullopt);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().code, "audio.noInput");
  EXPECT_EQ(e.error().detail, "");
}

TEST(InputCapture, RateChannelsAndFormats) {
  auto narrow = device("virtual:Etroit", Direction::Input, true, SampleFormat::I24, 48, 44100);
  auto wide = device("virtual:Large", Direction::Input, false, SampleFormat::I32, 2, 44100);
  wide.min_rate = 8000;
  wide.max_rate = 192000;
  auto zero = device("virtual:Zero", Direction::Input, false, SampleFormat::U16, 0, 48000);
  auto f64 = device("virtual:F64", Direction::Input, false, SampleFormat::F64, 2, 48000);
  auto h = make_host({narrow, wide, zero, f64});

  auto a = open(*h, std::string("virtual:Etroit"), 48000);
  ASSERT_TRUE(a.ok()) << a.error().detail;
  EXPECT_EQ(a->sample_rate, 44100u);  // no range holds 48 kHz: the default rate, no error
  EXPECT_EQ(a->channels, 32);
  EXPECT_EQ(a->samples->capacity(), 44100u * 2 * 32);
  EXPECT_EQ(a->timestamps->capacity(), 1024u);

  auto b = open(*h, std::string("virtual:Large"), 48000);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->sample_rate, 48000u);
  EXPECT_EQ(b->channels, 2);

  auto z = open(*h, std::string("virtual:Zero"));
  ASSERT_TRUE(z.ok()) << z.error().detail;
  EXPECT_EQ(z->channels, 1);

  auto bad = open(*h, std::string("virtual:F64"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "audio.inputFailed");
  EXPECT_EQ(bad.error().detail, "f64");
}

TEST(InputCapture, FramesAndTimestampsOfAGeneratedWav) {
  const host::testing::TempDir dir;  // of its own: other runs on the machine share the temporary folder
  const std::string wav = dir.file("capture_in.wav");
  std::vector<int16_t> pcm(2 * 2000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 30000 - 15000);
  {
    auto w = host::WavSink::create(wav, 48000, 2, SampleFormat::I16);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->append(pcm.data(), pcm.size()));
  }
  auto in = device("virtual:Fichier", Direction::Input, true, SampleFormat::I16, 2, 48000);
  in.source.kind = host::VirtualSource::Kind::Wav;
  in.source.wav_path = wav;
  auto h = make_host({in});

  Cells cells;
  auto cap = open(*h, std::nullopt, std::nullopt, cells);
  ASSERT_TRUE(cap.ok());
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (cap->samples->readable() < pcm.size() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  std::vector<float> got(pcm.size());
  ASSERT_EQ(cap->samples->pop_some(got.data(), got.size()), got.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(got[i], pcm[i] / 32768.0f) << i;

  // One stamp per 64-frame buffer, frame indices counting from 0, instants never going back.
  CaptureStamp st, prev{};
  uint64_t expect = 0;
  for (int k = 0; k < 20 && cap->timestamps->pop(st); ++k) {
    EXPECT_EQ(st.frame, expect);
    if (k > 0) {
      EXPECT_GE(st.instant_ns, prev.instant_ns);
    }
    prev = st;
    expect += 64;
  }
  EXPECT_EQ(expect, 20u * 64);
  EXPECT_FALSE(cells.lost->load());
}

TEST(InputCapture, AFullRingDropsWholeBuffersAndRecordsTheGap) {
  auto in = device("virtual:Sinus", Direction::Input, true, SampleFormat::F32, 2, 1000);
  in.source.kind = host::VirtualSource::Kind::Sine;
  in.source.sine_hz = 10;
  in.source.amplitude = 0.5;
  auto h = make_host({in});
  auto cap = open(*h, std::nullopt);
  ASSERT_TRUE(cap.ok());
  // The ring holds 2 s = 4000 samples = 31.25 buffers: the 32nd buffer and later ones do not fit.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (cap->overrun_frames->load() < 5 * 64 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cap->samples->readable(), 31u * 128);  // whole buffers only
  // The run of dropped buffers is handed over once a buffer fits again, as one gap before it.
  CaptureGap g;
  EXPECT_FALSE(cap->gaps->pop(g));
  std::vector<float> drained(cap->samples->capacity());
  ASSERT_EQ(cap->samples->pop_some(drained.data(), drained.size()), 31u * 128);
  while (cap->samples->readable() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  cap->stream.reset();
  ASSERT_TRUE(cap->gaps->pop(g));
  EXPECT_EQ(g.frame, 31u * 64);
  EXPECT_GE(g.frames, 5u * 64);
  EXPECT_EQ(g.frames % 64, 0u);
  // The counter sees every loss, also of a run still going on when the stream stopped.
  EXPECT_GE(cap->overrun_frames->load(), g.frames);
  EXPECT_FALSE(cap->gaps->pop(g));
  // The first buffer kept after the run is the device's next one: the tone goes on from its frame.
  ASSERT_GE(cap->samples->readable(), 128u);
  for (uint64_t f = 0; f < 64; f += 7) {
    const double x = static_cast<double>(g.frame + g.frames + f);
    EXPECT_NEAR(cap->samples->peek(2 * f), 0.5 * std::sin(2.0 * std::numbers::pi * 10.0 / 1000.0 * x), 1e-6)
        << f;
  }
  // The stamps count the dropped buffers too: stamp k is frame 64 k, stored or not.
  CaptureStamp st;
  for (uint64_t k = 0; k < 40 && cap->timestamps->pop(st); ++k) ASSERT_EQ(st.frame, 64 * k);
}

TEST(InputCapture, LossSetsTheFlag) {
  auto h = make_host({device("virtual:Micro", Direction::Input, true, SampleFormat::F32, 1, 48000)},
                     host::VirtualClock::Paced);
  Cells cells;
  auto cap = open(*h, std::nullopt, std::nullopt, cells);
  ASSERT_TRUE(cap.ok());
  ASSERT_TRUE(h->set_lost("virtual:Micro", true));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!cells.lost->load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(cells.lost->load());
}

}  // namespace
}  // namespace zv::audio
