// Opening the recorder through its slot and planning its takes, on virtual input devices in this
// process.
#include "app/src/recorder/recorder_slot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/src/recorder/recorder_capture.h"
#include "app/src/recorder/recorder_events.h"
#include "zorvane-audio/src/host/tests/virtual_device.h"
#include "zorvane-audio/src/host/virtual_host.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// A stereo 16-bit input at 44.1 kHz whose buffers of 441 frames last 10 ms each. It accepts 8 to
// 96 kHz, so the 48 kHz asked for below is within its range. The configuration is dereferenced
// unchecked, as it is fixed here.
std::shared_ptr<audio::host::VirtualHost> input_host() {
  audio::host::VirtualDeviceSpec s;
  s.id = "virtual:Carte";
  s.name = "Carte virtuelle";
  s.direction = audio::host::Direction::Input;
  s.is_default = true;
  s.format = audio::host::SampleFormat::I16;
  s.channels = s.min_channels = s.max_channels = 2;
  s.rate = 44100;
  s.min_rate = 8000;
  s.max_rate = 96000;
  s.buffer_frames = 441;
  s.source.kind = audio::host::VirtualSource::Kind::Sine;
  s.source.sine_hz = 220;
  s.source.amplitude = 0.25;
  audio::host::VirtualConfig cfg;
  cfg.clock = audio::host::VirtualClock::Paced;
  cfg.devices = {s};
  return *audio::host::VirtualHost::from_config(cfg);
}

// Collects what the recorder emits. The lock is needed because the input thread appends while the
// test reads, and the emitter captures this object by address, so it must stay in place as long as
// a slot uses it.
struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;
  EventEmitter emitter() {
    return [this](const std::string& e, const std::string& p) {
      std::lock_guard lk(mu);
      seen.emplace_back(e, p);
    };
  }
};

// Takes one slot through four openings in order: at a requested rate, again at the device's own
// rate, refused during a take, and failed for want of an input. Each step relies on the state the
// one before it left.
TEST(RecorderSlot, OpensReopensAndRefusesWhileRecording) {
  auto host = input_host();
  Events events;  // declared first: it outlives the slot, whose input thread emits into it
  RecorderSlot slot;
  auto info = recorder_start_locked(slot, host, std::nullopt, 48000, 48000, events.emitter());
  ASSERT_TRUE(info.ok()) << info.error().code;
  EXPECT_EQ(info->device, "Carte virtuelle");
  EXPECT_EQ(info->sample_rate, 48000u);
  EXPECT_EQ(info->channels, 2);
  EXPECT_EQ(info->output_rate, 48000u);
  ASSERT_TRUE(slot.recorder);

  // The first report comes a turn after the input opened; a loaded machine may take a while.
  ASSERT_TRUE(audio::testing::wait_until([&] {
    std::lock_guard lk(events.mu);
    return !events.seen.empty();
  }));
  {
    std::lock_guard lk(events.mu);
    ASSERT_FALSE(events.seen.empty());
    EXPECT_EQ(events.seen[0].first, "recorder:levels");
    auto v = json_parse(events.seen[0].second);
    ASSERT_TRUE(v.ok());
    // The payload holds exactly three keys, with one peak for each of the two channels. The
    // recorded length is null rather than 0 because no take is running.
    ASSERT_EQ(v->as_object().size(), 3u);
    EXPECT_EQ(v->as_object()[0].key, "peaks");
    EXPECT_EQ(v->find("peaks")->as_array().size(), 2u);
    EXPECT_TRUE(v->find("recorded")->is_null());
    EXPECT_TRUE(v->find("inputLatencyMs")->is_number());
  }

  // Open again without a take: the old thread is replaced, the monitor flag cleared.
  slot.monitor_connected = true;
  // With no rates given the input opens at its default 44100, and the answer carries no output
  // rate.
  auto again = recorder_start_locked(slot, host, std::string("virtual:Carte"), std::nullopt, std::nullopt,
                                     events.emitter());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->sample_rate, 44100u);
  EXPECT_FALSE(again->output_rate);
  EXPECT_FALSE(slot.monitor_connected);

  // An empty context is enough to count as a running take, so the refusal can be tested without
  // recording anything.
  slot.recording = RecordingContext{};
  auto busy = recorder_start_locked(slot, host, std::nullopt, std::nullopt, std::nullopt, events.emitter());
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().code, "record.busy");
  EXPECT_TRUE(slot.recorder);  // the running take is unaffected

  // With the context cleared the slot may open again, here on a host without devices. The failed
  // opening leaves no recorder behind, not even the one that was working before.
  slot.recording.reset();
  audio::host::VirtualConfig none;
  auto empty = *audio::host::VirtualHost::from_config(none);
  auto failed =
      recorder_start_locked(slot, empty, std::nullopt, std::nullopt, std::nullopt, events.emitter());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "audio.noInput");
  EXPECT_FALSE(slot.recorder);
}

// The expected text pins the key order and the number format: 0.1f must print as 0.1, not as the
// longer digits it gets when widened to a double.
TEST(RecorderSlot, LevelsJson) {
  audio::RecorderLevels l;
  l.peaks = {0.5f, 0.1f};
  l.recorded = 1.5;
  l.input_latency_ms = 2.25;
  EXPECT_EQ(json_write(recorder_levels_to_json(l)),
            R"({"peaks":[0.5,0.1],"recorded":1.5,"inputLatencyMs":2.25})");
}

// Follows a capture from refusal to finished files: no open input, bad track lists, a good list of
// three, a second start, the stop and a second stop. The checks share one slot, so their order
// matters.
TEST(RecorderCapture, PlansTheFirstFreeTakeOfEachNameAndRefusesBadTracks) {
  char tmpl[] = "/tmp/zv-takes-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why the template is a writable array.
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  const auto media = dir / "media";
  std::filesystem::create_directories(media);
  std::ofstream(media / "Voix - prise 1.wav") << "déjà là";
  // A plain existence check follows the link and would find nothing, so the numbering has to look
  // at the directory entry itself to skip 2.
  ASSERT_EQ(::symlink("ailleurs.wav", (media / "Voix - prise 2.wav").c_str()), 0);  // dangling, yet taken
  const audio::TakeAlignment free = audio::FixedAlignment{0.0};

  Events events;  // declared first: it outlives the slot, whose input thread emits into it
  RecorderSlot slot;
  const std::vector<ArmedTrack> one{{"Voix", {0}, false}};
  EXPECT_EQ(recorder_start_capture(slot, dir, one, free, 0.0).error().code, "record.notOpen");
  ASSERT_TRUE(
      recorder_start_locked(slot, input_host(), std::nullopt, std::nullopt, std::nullopt, events.emitter())
          .ok());

  // Channels count from 0, so index 2 is one past the end on this stereo input. That row pairs it
  // with a valid track to show that one bad track refuses the whole list. The blank name holds a
  // no-break space, so trimming must cover more than ASCII.
  struct Bad {
    const char* what;
    std::vector<ArmedTrack> tracks;
  } bad[] = {{"no track", {}},
             {"nine tracks", std::vector<ArmedTrack>(9, ArmedTrack{"Voix", {0}, false})},
             {"blank name", {{"\u00a0 ", {0}, false}}},
             {"no channel", {{"Voix", {}, false}}},
             {"three channels", {{"Voix", {0, 1, 0}, false}}},
             {"channel 2 of 2", {{"Voix", {0}, false}, {"Basse", {2}, false}}}};
  for (const auto& b : bad)
    EXPECT_EQ(recorder_start_capture(slot, dir, b.tracks, free, 0.0).error().code, "record.invalid")
        << b.what;
  // None of the refusals may leave a recording behind, or the good start below would answer
  // "record.busy".
  EXPECT_FALSE(slot.recording);

  // The first two names are equal once trimmed. Takes 1 and 2 exist on disk, so the first gets 3,
  // and the second gets 4 because 3 is already claimed in the same plan. "A/B" keeps its slash as
  // a track name but not as a file name, and its numbering starts at 1.
  const std::vector<ArmedTrack> tracks{{"  Voix  ", {0}, false}, {"Voix", {1}, true}, {"A/B", {0, 1}, false}};
  ASSERT_TRUE(recorder_start_capture(slot, dir, tracks, free, 0.0).ok());
  ASSERT_TRUE(slot.recording);
  const std::vector<std::pair<std::string, std::string>> want{{"Voix (prise 3)", "Voix - prise 3.wav"},
                                                              {"Voix (prise 4)", "Voix - prise 4.wav"},
                                                              {"A/B (prise 1)", "A_B - prise 1.wav"}};
  ASSERT_EQ(slot.recording->takes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(slot.recording->takes[i].name, want[i].first);
    EXPECT_EQ(slot.recording->takes[i].path, media / want[i].second);
  }
  EXPECT_EQ(recorder_start_capture(slot, dir, one, free, 0.0).error().code, "record.busy");

  // Leaves time for about ten 10 ms buffers to reach the files before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto stopped = recorder_stop_capture(slot);
  ASSERT_TRUE(stopped.ok()) << stopped.error().code;
  EXPECT_FALSE(stopped->failure);
  EXPECT_EQ(stopped->project_path, dir);
  ASSERT_EQ(stopped->takes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(stopped->takes[i].name, want[i].first);
    EXPECT_EQ(stopped->takes[i].take.path, media / want[i].second);
    EXPECT_TRUE(std::filesystem::is_regular_file(media / want[i].second));
  }
  // The first stop cleared the recording, so a second has nothing to stop.
  EXPECT_EQ(recorder_stop_capture(slot).error().code, "record.notRecording");

  // A project folder that cannot hold a media folder.
  std::ofstream(dir / "fichier") << "x";
  // The parent is a regular file, so no folder can be made in it. The answer is "io.error" and not
  // "record.notOpen" because the input stays open after a stop.
  EXPECT_EQ(recorder_start_capture(slot, dir / "fichier", one, free, 0.0).error().code, "io.error");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zv
