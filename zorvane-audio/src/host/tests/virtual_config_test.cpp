/*
 * Tests how the virtual device file is read, from JSON text to VirtualConfig. Most cases pass text
 * straight to the parser with a base folder and a file name, the first used to resolve relative
 * paths and the second to label errors. The last test goes through real files and also covers the
 * control file, which is read separately from the configuration and lists the lost devices.
 */
#include "zorvane-audio/src/host/virtual_config.h"

#include <gtest/gtest.h>

#include "zorvane-audio/src/host/tests/test_files.h"

namespace zv::audio::host {
namespace {

// Shared by the parsing test and the disk test. The microphone leaves out its channel range, and
// its source is an object with a frequency, so both defaults and nested members are exercised.
const char* kExample = R"({"clock": "free",
 "devices": [
   {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
    "format": "f32", "channels": 2, "rate": 48000, "minRate": 44100, "maxRate": 48000,
    "minChannels": 1, "maxChannels": 2, "buffer": 256, "wav": "out.wav"},
   {"id": "virtual:Micro", "name": "Micro virtuel", "direction": "input", "default": true,
    "format": "i16", "channels": 1, "rate": 48000, "minRate": 48000, "maxRate": 48000,
    "source": {"sine": 440.0, "amplitude": 0.5}}
 ],
 "control": "control.json"})";

TEST(VirtualConfig, ReadsTheDocumentedForm) {
  // The folder need not exist: the paths are only joined to it here.
  auto cfg = virtual_config_parse(kExample, "/base/dir", "devices.json");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->clock, VirtualClock::Free);
  ASSERT_EQ(cfg->devices.size(), 2u);
  const auto& out = cfg->devices[0];
  EXPECT_EQ(out.id, "virtual:Sortie");
  EXPECT_EQ(out.direction, Direction::Output);
  EXPECT_TRUE(out.is_default);
  EXPECT_EQ(out.format, SampleFormat::F32);
  // The lower bound differs from the rate of 48000, which shows that minRate is read and not
  // filled in from the rate.
  EXPECT_EQ(out.min_rate, 44100u);
  EXPECT_EQ(out.min_channels, 1u);
  EXPECT_EQ(out.buffer_frames, 256u);
  EXPECT_EQ(out.wav_path, "/base/dir/out.wav");  // relative to the file's folder
  const auto& mic = cfg->devices[1];
  EXPECT_EQ(mic.source.kind, VirtualSource::Kind::Sine);
  EXPECT_EQ(mic.source.sine_hz, 440.0);
  EXPECT_EQ(mic.source.amplitude, 0.5);
  EXPECT_EQ(mic.min_channels, 1u);  // absent ranges default to the device's own value
  EXPECT_EQ(cfg->control_path, "/base/dir/control.json");
}

TEST(VirtualConfig, ClockAndSources) {
  // A number as clock selects the paced mode with that number as its factor, where the example
  // above uses a word. The four devices cover a wav source with an absolute path, a loopback of an
  // output declared in the same file, plain silence, and an output with no source.
  auto cfg = virtual_config_parse(R"({"clock": 4, "devices": [
      {"id": "virtual:O", "name": "o", "direction": "output", "format": "i16", "channels": 2, "rate": 44100},
      {"id": "virtual:A", "name": "a", "direction": "input", "format": "u8", "channels": 1, "rate": 44100,
       "source": {"wav": "/abs/in.wav", "loop": true}},
      {"id": "virtual:B", "name": "b", "direction": "input", "format": "f64", "channels": 2, "rate": 44100,
       "source": {"loopback": "virtual:O", "delayFrames": 128}},
      {"id": "virtual:C", "name": "c", "direction": "input", "format": "i24", "channels": 2, "rate": 44100,
       "source": "silence", "startDelayMs": 250}]})",
                                  "/x", "f.json");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->clock, VirtualClock::Paced);
  EXPECT_EQ(cfg->factor, 4.0);
  EXPECT_EQ(cfg->devices[1].source.kind, VirtualSource::Kind::Wav);
  // An absolute path is kept as written and the base folder /x is not put in front.
  EXPECT_EQ(cfg->devices[1].source.wav_path, "/abs/in.wav");
  EXPECT_TRUE(cfg->devices[1].source.loop);
  EXPECT_EQ(cfg->devices[2].source.kind, VirtualSource::Kind::Loopback);
  EXPECT_EQ(cfg->devices[2].source.delay_frames, 128u);
  EXPECT_EQ(cfg->devices[3].source.kind, VirtualSource::Kind::Silence);
  EXPECT_EQ(cfg->devices[3].start_delay_ms, 250u);
  // A device that gives no startDelayMs starts without delay.
  EXPECT_EQ(cfg->devices[2].start_delay_ms, 0u);
  // Without a control member there is no path at all, as opposed to an empty one.
  EXPECT_FALSE(cfg->control_path.has_value());
}

TEST(VirtualConfig, MalformedFilesNameTheFileAndTheMember) {
  // An output device without braces and without a format, so that each case can append the members
  // it needs. Used alone, it serves as the case of a missing format.
  const std::string dev =
      R"("id": "virtual:O", "name": "o", "direction": "output", "channels": 2, "rate": 48000)";
  struct Case {
    std::string text;
    std::string member;
  };
  // Each text breaks one rule, and the expected member carries its full path, index included. In
  // the range case the rate of 48000 lies above maxRate 44100, and the error names the rate, not
  // the bound. For two devices with the same id the second is blamed, hence devices[1]. A source
  // or a start delay is refused on an output, and a start delay of 600001 is refused on an input.
  const Case cases[] = {
      {"{", "JSON mal formé"},
      {"[]", "objet JSON"},
      {R"({"clock": "free"})", "« devices »"},
      {R"({"clock": "slow", "devices": []})", "« clock »"},
      {R"({"clock": -1, "devices": []})", "« clock »"},
      {R"({"devices": [], "extra": 1})", "« extra »"},
      {R"({"devices": [{)" + dev + R"(, "format": "s8"}]})", "« devices[0].format »"},
      {R"({"devices": [{)" + dev + R"(}]})", "« devices[0].format »"},
      {R"({"devices": [{)" + dev + R"(, "format": "f32", "minRate": 8000, "maxRate": 44100}]})",
       "« devices[0].rate »"},
      {R"({"devices": [{)" + dev + R"(, "format": "f32", "rate2": 1}]})", "« devices[0].rate2 »"},
      {R"({"devices": [{)" + dev + R"(, "format": "f32", "source": "silence"}]})", "« devices[0].source »"},
      {R"({"devices": [{)" + dev + R"(, "format": "f32", "startDelayMs": 10}]})",
       "« devices[0].startDelayMs »"},
      {R"({"devices": [{"id": "virtual:I", "name": "i", "direction": "input", "format": "f32", "channels": 1,
           "rate": 48000, "startDelayMs": 600001}]})",
       "« devices[0].startDelayMs »"},
      {R"({"devices": [{"id": "Sortie", "name": "o", "direction": "output", "format": "f32", "channels": 2,
           "rate": 48000}]})",
       "« devices[0].id »"},
      {R"({"devices": [{)" + dev + R"(, "format": "f32"}, {)" + dev + R"(, "format": "f32"}]})",
       "« devices[1].id »"},
      {R"({"devices": [{"id": "virtual:I", "name": "i", "direction": "input", "format": "f32", "channels": 1,
           "rate": 48000, "source": {"loopback": "virtual:Nope"}}]})",
       "« devices[0].source.loopback »"},
      {R"({"devices": [{"id": "virtual:I", "name": "i", "direction": "input", "format": "f32", "channels": 1,
           "rate": 48000, "source": {"sine": "high"}}]})",
       "« devices[0].source.sine »"},
      {R"({"devices": [{)" + dev + R"(, "format": "f32", "channels": -2}]})", "« devices[0].channels »"},
  };
  for (const auto& c : cases) {
    // Adds the JSON text to a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.text);
    auto r = virtual_config_parse(c.text, "/x", "/x/devices.json");
    // Stops here if the text was accepted, as there would be no error to inspect below.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("/x/devices.json"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find(c.member), std::string::npos) << r.error().message;
  }
}

TEST(VirtualConfig, LoadsFromDiskAndReadsTheControlFile) {
  testing::TempDir dir;
  EXPECT_FALSE(virtual_config_load(dir.file("missing.json")).ok());
  testing::write_text(dir.file("d.json"), kExample);
  auto cfg = virtual_config_load(dir.file("d.json"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  // The base folder is now the one holding d.json, so the relative wav name lands in the temporary
  // folder.
  EXPECT_EQ(cfg->devices[0].wav_path, dir.file("out.wav"));

  // The control file does not exist yet; that counts as no lost devices, not as a failure.
  auto none = virtual_control_read(dir.file("control.json"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  testing::write_text(dir.file("control.json"), R"({"lost": ["virtual:Sortie"]})");
  auto lost = virtual_control_read(dir.file("control.json"));
  ASSERT_TRUE(lost.ok());
  EXPECT_EQ(*lost, std::vector<std::string>{"virtual:Sortie"});
  testing::write_text(dir.file("control.json"), R"({"lost": ["virtual:)");  // caught half written
  // A truncated file must be an error and not an empty list, or a read during a write would look
  // as if all lost devices had come back.
  EXPECT_FALSE(virtual_control_read(dir.file("control.json")).ok());
}

}  // namespace
}  // namespace zv::audio::host
