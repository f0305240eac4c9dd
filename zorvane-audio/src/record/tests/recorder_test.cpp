#include "zorvane-audio/src/record/recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "zorvane-audio/src/host/wav_file.h"
#include "zorvane-audio/src/record/tests/test_files.h"

namespace zv::audio {
namespace {
namespace fs = std::filesystem;
using namespace record_testing;

host::WavData read_take(const fs::path& p) {
  auto w = host::wav_read(p.string());
  EXPECT_TRUE(w.ok()) << p;
  return w.ok() ? std::move(w).value() : host::WavData{};
}

// A stereo block whose left channel is a 1 kHz tone and whose right channel is silent.
std::vector<float> tone_left(std::size_t frames, std::size_t from) {
  std::vector<float> v(frames * 2, 0.0f);
  for (std::size_t i = 0; i < frames; ++i)
    v[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * (from + i) / 48000.0));
  return v;
}

TEST(Recorder, TakesPickTheirChannelsInOrder) {
  const auto dir = fresh_dir("channels");
  auto s = recorder_new(48000, 2);
  ASSERT_TRUE(
      recorder_begin_take(s, FixedAlignment{0.0}, {{dir / "mono.wav", {1}}, {dir / "stereo.wav", {1, 0}}})
          .ok());
  const auto block = tone_left(4800, 0);
  recorder_drain_input(s, block);
  recorder_drain_input(s, tone_left(4800, 4800));
  auto infos = recorder_end_take(s);
  ASSERT_TRUE(infos.ok()) << infos.error().code;
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ((*infos)[0].path, dir / "mono.wav");
  EXPECT_EQ((*infos)[0].channels, 1);
  EXPECT_EQ((*infos)[1].channels, 2);
  EXPECT_EQ((*infos)[1].sample_rate, 48000u);

  const auto mono = read_bytes(dir / "mono.wav");
  ASSERT_EQ(mono.size(), kTakeHeaderBytes + 9600 * 4);
  EXPECT_EQ(u32_at(mono, 4), 9600u * 4 + 60);
  EXPECT_EQ(mono[20] | mono[21] << 8, 0xFFFE);  // extensible, IEEE float in its sub-format
  EXPECT_EQ(mono[44], 3);
  EXPECT_EQ(mono[22], 1);
  EXPECT_EQ(mono[32], 4);           // block align
  EXPECT_EQ(u32_at(mono, 40), 4u);  // channel mask: front centre
  EXPECT_EQ(u32_at(mono, 64), 9600u * 4);
  const auto m = read_take(dir / "mono.wav");
  EXPECT_EQ(m.samples, std::vector<float>(9600, 0.0f));

  const auto stereo = read_bytes(dir / "stereo.wav");
  ASSERT_EQ(stereo.size(), kTakeHeaderBytes + 9600 * 8);
  EXPECT_EQ(u32_at(stereo, 4), 9600u * 8 + 60);
  EXPECT_EQ(stereo[22], 2);
  EXPECT_EQ(stereo[32], 8);
  EXPECT_EQ(u32_at(stereo, 40), 3u);  // front left and right
  EXPECT_EQ(u32_at(stereo, 64), 9600u * 8);
  const auto st = read_take(dir / "stereo.wav");
  for (std::size_t i = 0; i < 4800; ++i) {
    ASSERT_EQ(st.samples[2 * i], 0.0f);
    ASSERT_EQ(st.samples[2 * i + 1], block[2 * i]);
  }
}

TEST(Recorder, RequestErrors) {
  const auto dir = fresh_dir("errors");
  auto s = recorder_new(48000, 2);
  EXPECT_EQ(recorder_end_take(s).error().code, "record.notRecording");
  EXPECT_EQ(recorder_begin_take(s, FixedAlignment{}, {}).error().code, "record.invalid");
  EXPECT_EQ(recorder_begin_take(s, FixedAlignment{}, {{dir / "a.wav", {}}}).error().code, "record.invalid");
  EXPECT_EQ(recorder_begin_take(s, FixedAlignment{}, {{dir / "a.wav", {0, 1, 0}}}).error().code,
            "record.invalid");
  EXPECT_EQ(recorder_begin_take(s, FixedAlignment{}, {{dir / "a.wav", {2}}}).error().code, "record.invalid");
  auto mute = recorder_begin_take(s, ClockAlignment{1, 1, 48000, 0.0}, {{dir / "a.wav", {0}}});
  EXPECT_EQ(mute.error().code, "audio.inputFailed");
  EXPECT_EQ(mute.error().detail, "entrée muette");
  EXPECT_TRUE(fs::is_empty(dir));

  ASSERT_TRUE(recorder_begin_take(s, FixedAlignment{0.0}, {{dir / "a.wav", {0}}}).ok());
  EXPECT_EQ(recorder_begin_take(s, FixedAlignment{0.0}, {{dir / "b.wav", {0}}}).error().code, "record.busy");
  // A stop right after the start still completes the header.
  auto infos = recorder_end_take(s);
  ASSERT_TRUE(infos.ok());
  const auto bytes = read_bytes(dir / "a.wav");
  ASSERT_EQ(bytes.size(), kTakeHeaderBytes);
  EXPECT_EQ(u32_at(bytes, 4), 60u);
  EXPECT_EQ(u32_at(bytes, 64), 0u);
  EXPECT_EQ(recorder_end_take(s).error().code, "record.notRecording");
}

// A state that has drained `frames` mono frames of value 1 (the history is full), the newest buffer
// stamped at frame `stamp_frame`, captured at `stamp_ns`.
RecorderState primed(uint64_t frames, uint64_t stamp_frame, uint64_t stamp_ns) {
  auto s = recorder_new(48000, 1);
  const std::vector<float> ones(frames, 1.0f);
  recorder_drain_input(s, ones);
  s.latest = InputTimestamp{stamp_frame, stamp_ns};
  return s;
}

TEST(Recorder, ClockAlignmentPutsTheHistoryAfterTheSilence) {
  const auto dir = fresh_dir("clock");
  // 72 000 frames drained: the history holds frames 24 000 .. 71 999. The newest stamp says frame 60 000
  // was captured at 100 s, so the history's first frame was captured at 100 s - 36 000 / 48 000 s.
  auto s = primed(72000, 60000, 100'000'000'000ull);
  const uint64_t first_ns = 100'000'000'000ull - 750'000'000ull;
  ASSERT_TRUE(
      recorder_begin_take(s, ClockAlignment{first_ns, 480000, 48000, 0.0}, {{dir / "c.wav", {0}}}).ok());
  EXPECT_DOUBLE_EQ(s.start, 10.0);
  auto infos = recorder_end_take(s);
  ASSERT_TRUE(infos.ok());
  EXPECT_DOUBLE_EQ((*infos)[0].start, 10.0);
  const auto w = read_take(dir / "c.wav");
  ASSERT_EQ(w.samples.size(), 480000u + 48000u);
  for (std::size_t i = 0; i < 480000; i += 997) ASSERT_EQ(w.samples[i], 0.0f) << i;
  EXPECT_EQ(w.samples[479999], 0.0f);
  EXPECT_EQ(w.samples[480000], 1.0f);
  EXPECT_EQ(w.samples.back(), 1.0f);
}

TEST(Recorder, NegativeStartDropsTheInputBeforeTimeZero) {
  const auto dir = fresh_dir("negative");
  auto s = primed(48000, 0, 1'000'000'000ull);  // history = frames 0 .. 47 999, frame 0 at 1 s
  // Playback position 0.5 s at the instant the history began, offset 1 s: t0 = -0.5 s.
  ASSERT_TRUE(
      recorder_begin_take(s, ClockAlignment{1'000'000'000ull, 24000, 48000, 1.0}, {{dir / "n.wav", {0}}})
          .ok());
  EXPECT_DOUBLE_EQ(s.start, -0.5);
  std::vector<float> later(100, 0.25f);
  recorder_drain_input(s, later);
  ASSERT_TRUE(recorder_end_take(s).ok());
  const auto w = read_take(dir / "n.wav");
  ASSERT_EQ(w.samples.size(), 24000u + 100u);
  EXPECT_EQ(w.samples.front(), 1.0f);
  EXPECT_EQ(w.samples[23999], 1.0f);
  EXPECT_EQ(w.samples[24000], 0.25f);
}

TEST(Recorder, LeadingSilenceIsBounded) {
  const auto dir = fresh_dir("bound");
  auto s = recorder_new(48000, 1);
  EXPECT_EQ(recorder_begin_take(s, FixedAlignment{3601.0}, {{dir / "x.wav", {0}}}).error().code,
            "record.invalid");
  EXPECT_EQ(recorder_begin_take(s, FixedAlignment{1e300}, {{dir / "x.wav", {0}}}, 100.0).error().code,
            "record.invalid");
  EXPECT_TRUE(fs::is_empty(dir));
  ASSERT_TRUE(recorder_begin_take(s, FixedAlignment{3700.0}, {{dir / "x.wav", {0}}}, 200.0).ok());
  ASSERT_TRUE(recorder_end_take(s).ok());
  EXPECT_EQ(fs::file_size(dir / "x.wav"), kTakeHeaderBytes + 3700ull * 48000 * 4);
  fs::remove(dir / "x.wav");
}

// The click of a project at 5.000 s, heard through a 12 ms round trip, lands at 5.000 s with the offset
// set to the round trip and 12 ms late without it.
TEST(Recorder, LoopbackClickLandsOnTheTimeline) {
  constexpr uint32_t r = 48000;
  constexpr uint64_t kOutFrames = 96000;            // playback position at the clock instant (2 s)
  constexpr uint64_t kOutInstant = 50'000'000'000;  // ... audible at 50 s
  constexpr uint64_t kInStart = 48'700'000'000;     // the input's frame 0 was captured at 48.7 s
  // The click (project 5 s) is audible at 53 s and captured 12 ms later.
  const uint64_t click_ns = kOutInstant + 3'000'000'000ull + 12'000'000ull;
  const uint64_t click_frame = (click_ns - kInStart) * r / 1'000'000'000ull;

  for (const double offset : {0.012, 0.0}) {
    const auto dir = fresh_dir("loopback");
    auto s = recorder_new(r, 1);
    uint64_t frame = 0;
    auto deliver = [&](std::size_t n) {
      std::vector<float> buf(n, 0.0f);
      for (std::size_t i = 0; i < n; ++i)
        if (frame + i == click_frame) buf[i] = 1.0f;
      s.latest = InputTimestamp{frame, kInStart + frame * 1'000'000'000ull / r};
      recorder_drain_input(s, buf);
      frame += n;
    };
    for (int i = 0; i < 300; ++i) deliver(480);  // 3 s of input, then the start request
    ASSERT_TRUE(
        recorder_begin_take(s, ClockAlignment{kOutInstant, kOutFrames, r, offset}, {{dir / "t.wav", {0}}})
            .ok());
    for (int i = 0; i < 400; ++i) deliver(480);
    ASSERT_TRUE(recorder_end_take(s).ok());
    const auto w = read_take(dir / "t.wav");
    std::size_t at = 0;
    while (at < w.samples.size() && w.samples[at] != 1.0f) ++at;
    ASSERT_LT(at, w.samples.size());
    const double seconds = static_cast<double>(at) / r;
    EXPECT_NEAR(seconds, 5.0 + (0.012 - offset), 0.001) << offset;
  }
}

TEST(Recorder, MonitorFeedPlacesTheRoutes) {
  auto s = recorder_new(48000, 3);
  s.monitor = std::make_shared<SpscRing<float>>(7);  // room for three pairs only
  s.routes = {{0, 0}, {1, 1}, {2, 2}, {9, 0}};
  const std::vector<float> in = {1.0f, 2.0f, 4.0f, 10.0f, 20.0f, 40.0f, 0, 0, 0, 5, 5, 5, 7, 7, 7};
  recorder_drain_input(s, in);
  ASSERT_EQ(s.monitor->readable(), 6u);
  float got[6];
  s.monitor->pop_some(got, 6);
  const float c = 0.70710677f;
  EXPECT_EQ(got[0], 1.0f + 4.0f * c);
  EXPECT_EQ(got[1], 2.0f + 4.0f * c);
  EXPECT_EQ(got[2], 10.0f + 40.0f * c);
  EXPECT_EQ(got[3], 20.0f + 40.0f * c);
  EXPECT_EQ(got[4], 0.0f);
  EXPECT_EQ(got[5], 0.0f);
  const auto peaks = recorder_take_levels(s);
  EXPECT_EQ(peaks, (std::vector<float>{10.0f, 20.0f, 40.0f}));
  EXPECT_EQ(recorder_take_levels(s), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(s.total, 5u);
}

TEST(Recorder, HistoryKeepsTheLastSecondOfWholeFrames) {
  auto s = recorder_new(100, 2);
  std::vector<float> in(2 * 250 + 1);  // a trailing half frame is ignored
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  recorder_drain_input(s, in);
  const auto h = s.history.copy();
  ASSERT_EQ(h.size(), 200u);
  EXPECT_EQ(h.front(), 300.0f);
  EXPECT_EQ(h.back(), 499.0f);
  EXPECT_EQ(s.total, 250u);
}

TEST(Recorder, DroppedCaptureBuffersBecomeSilenceInPlace) {
  const auto dir = fresh_dir("gaps");
  auto s = recorder_new(48000, 1);
  ASSERT_TRUE(recorder_begin_take(s, FixedAlignment{0.0}, {{dir / "g.wav", {0}}}).ok());
  // Buffers of 100 frames: 0 and 1 arrive, 2 and 3 were dropped, 4 arrives; the gap record of the next
  // dropped buffer (6) is already known while buffer 5 is still on its way.
  std::vector<float> block(300);
  for (std::size_t i = 0; i < 200; ++i) block[i] = 1.0f;
  for (std::size_t i = 200; i < 300; ++i) block[i] = 5.0f;
  std::deque<CaptureGap> gaps = {{200, 100}, {300, 100}, {600, 100}};
  uint64_t budget = UINT64_MAX;
  EXPECT_EQ(recorder_drain_with_gaps(s, block, gaps, budget), block.size());
  EXPECT_EQ(s.total, 500u);
  ASSERT_EQ(gaps.size(), 1u);
  std::vector<float> five(100, 6.0f);
  recorder_drain_with_gaps(s, five, gaps, budget);  // buffer 5, then the known gap of buffer 6 at once
  EXPECT_EQ(s.total, 700u);
  EXPECT_TRUE(gaps.empty());
  ASSERT_TRUE(recorder_end_take(s).ok());
  const auto w = read_take(dir / "g.wav");
  ASSERT_EQ(w.samples.size(), 700u);
  EXPECT_EQ(w.samples[199], 1.0f);
  EXPECT_EQ(w.samples[200], 0.0f);
  EXPECT_EQ(w.samples[399], 0.0f);
  EXPECT_EQ(w.samples[400], 5.0f);
  EXPECT_EQ(w.samples[500], 6.0f);
  EXPECT_EQ(w.samples[600], 0.0f);
}

// A gap longer than a turn's silence is filled over several turns; the input drained after it waits and
// then follows it in place.
TEST(Recorder, AGapLongerThanATurnsSilenceIsFilledOverTurns) {
  const auto dir = fresh_dir("long-gap");
  auto s = recorder_new(48000, 1);
  ASSERT_TRUE(recorder_begin_take(s, FixedAlignment{0.0}, {{dir / "l.wav", {0}}}).ok());
  std::vector<float> block(200, 1.0f);
  std::fill(block.begin() + 100, block.end(), 2.0f);
  std::deque<CaptureGap> gaps = {{100, 1000}};
  struct Turn {
    uint64_t budget;
    std::size_t drained;  // samples of what is left of the block
    uint64_t total;
    bool due;
  } turns[] = {{300, 100, 400, true}, {300, 0, 700, true}, {1000, 100, 1200, false}};
  std::span<const float> left(block);
  for (const Turn& t : turns) {
    uint64_t budget = t.budget;
    const std::size_t n = recorder_drain_with_gaps(s, left, gaps, budget);
    EXPECT_EQ(n, t.drained) << t.total;
    left = left.subspan(n);
    EXPECT_EQ(s.total, t.total);
    EXPECT_EQ(recorder_gap_due(s, gaps), t.due) << t.total;
  }
  EXPECT_TRUE(left.empty());
  ASSERT_TRUE(recorder_end_take(s).ok());
  const auto w = read_take(dir / "l.wav");
  ASSERT_EQ(w.samples.size(), 1200u);
  EXPECT_EQ(w.samples[99], 1.0f);
  EXPECT_EQ(w.samples[100], 0.0f);
  EXPECT_EQ(w.samples[1099], 0.0f);
  EXPECT_EQ(w.samples[1100], 2.0f);
}

// A device that left out time shows it only in its capture instants: that time becomes silence at its
// place, dropped buffers keep theirs, and the next timestamps read in stream positions.
TEST(Recorder, TimeTheInputDeviceLeftOutBecomesSilenceInPlace) {
  const auto dir = fresh_dir("skipped");
  auto s = recorder_new(48000, 1);
  ASSERT_TRUE(recorder_begin_take(s, FixedAlignment{0.0}, {{dir / "k.wav", {0}}}).ok());
  CaptureTimeline timeline(48000);
  std::deque<CaptureGap> gaps;
  constexpr uint64_t t0 = 5'000'000'000ull, ms = 1'000'000;
  struct Stamp {
    uint64_t frame, instant_ns, stream_frame;
  } stamps[] = {
      {0, t0, 0},
      {240, t0 + 5 * ms + ms, 240},  // a millisecond late: jitter
      {480, t0 + 10 * ms, 480},
      {720, t0 + 15 * ms + 50 * ms, 3120},  // 50 ms the device never delivered: 2400 frames
      {960, t0 + 70 * ms, 3360},
  };
  for (const auto& st : stamps) {
    const InputTimestamp got = timeline.add({st.frame, st.instant_ns}, gaps);
    EXPECT_EQ(got.frame, st.stream_frame) << st.frame;
    EXPECT_EQ(got.instant_ns, st.instant_ns);
  }
  timeline.add_dropped({480, 240}, gaps);  // before the skip: in place
  timeline.add_dropped({960, 240}, gaps);  // after it: shifted with it
  ASSERT_EQ(gaps.size(), 3u);
  EXPECT_EQ(gaps[0].frame, 480u);
  EXPECT_EQ(gaps[1].frame, 720u);
  EXPECT_EQ(gaps[1].frames, 2400u);
  EXPECT_EQ(gaps[2].frame, 3360u);
  EXPECT_EQ(timeline.skipped_frames(), 2400u);

  // Buffers 0, 1 and 3 arrive (1.0, 2.0, 4.0); 2 and 4 were dropped.
  std::vector<float> block;
  for (float v : {1.0f, 2.0f, 4.0f}) block.insert(block.end(), 240, v);
  uint64_t budget = UINT64_MAX;
  recorder_drain_with_gaps(s, block, gaps, budget);
  EXPECT_EQ(s.total, 3600u);
  ASSERT_TRUE(recorder_end_take(s).ok());
  const auto w = read_take(dir / "k.wav");
  ASSERT_EQ(w.samples.size(), 3600u);
  EXPECT_EQ(w.samples[479], 2.0f);
  EXPECT_EQ(w.samples[480], 0.0f);   // dropped buffer 2
  EXPECT_EQ(w.samples[3119], 0.0f);  // the time left out
  EXPECT_EQ(w.samples[3120], 4.0f);  // buffer 3 at the instant it was captured
  EXPECT_EQ(w.samples[3360], 0.0f);  // dropped buffer 4
}

// A scripted output clock, one reading per call.
class ScriptedClock final : public OutputClockSource {
 public:
  explicit ScriptedClock(std::vector<std::optional<OutputClockSample>> readings)
      : readings_(std::move(readings)) {}
  std::optional<OutputClockSample> read() const override {
    return next_ < readings_.size() ? readings_[next_++] : std::nullopt;
  }

 private:
  std::vector<std::optional<OutputClockSample>> readings_;
  mutable std::size_t next_ = 0;
};

// Input frames a take leaves out, still to come or where they lie.
uint64_t left_out(const RecorderState& s) {
  uint64_t n = s.skip;
  for (const auto& c : s.cuts) n += c.frames;
  return n;
}

// What the transport lost against the device while a take ran is left out of the input; what is not a
// loss (a seek, a pause, a device's jitter) leaves it alone.
TEST(Recorder, ATakeKeepsToTheOutputClockThroughWhatTheTransportLost) {
  constexpr uint64_t ms = 1'000'000;
  // 256-frame buffers at 48 kHz, each heard 5.333 ms after the one before.
  auto at = [](uint64_t buffers, uint64_t frames, uint64_t device, uint64_t late_ns = 0) {
    return OutputClockSample{1'000'000'000ull + buffers * 256'000'000'000ull / 48000 + late_ns, frames,
                             device, 48000};
  };
  struct Step {
    const char* what;
    std::optional<OutputClockSample> reading;
    uint64_t owed;  // input frames left out so far
  };
  const std::vector<Step> steps = {
      {"playing on", at(1, 48256, 256), 0},
      {"the same buffer again", at(1, 48256, 256), 0},
      {"tracks dry for 200 frames", at(2, 48312, 512), 200},
      {"a millisecond of jitter", at(3, 48568, 768, 1 * ms), 200},
      // Five buffers' time (less the millisecond the last reading came late) for one buffer served.
      {"the device left 20 ms out", at(8, 48824, 1024), 200 + 976},
      {"a seek forward", at(9, 96000, 1280), 1176},
      {"a seek back", at(10, 1000, 1536), 1176},
      {"paused", std::nullopt, 1176},
      {"playing again after the pause", at(900, 2000, 2000), 1176},
      {"playing on", at(901, 2256, 2256), 1176},
  };
  std::vector<std::optional<OutputClockSample>> readings;
  for (const auto& st : steps) readings.push_back(st.reading);

  const auto dir = fresh_dir("follow");
  for (const uint32_t input_rate : {48000u, 24000u}) {
    SCOPED_TRACE(input_rate);
    auto s = recorder_new(input_rate, 1);
    s.latest = InputTimestamp{0, 1'000'000'000ull};
    ClockAlignment a{1'000'000'000ull, 48000, 48000, 0.0, 0, std::make_shared<ScriptedClock>(readings)};
    ASSERT_TRUE(recorder_begin_take(s, a, {{dir / ("f" + std::to_string(input_rate) + ".wav"), {0}}}).ok());
    const uint64_t at_start = left_out(s);
    for (const auto& st : steps) {
      recorder_follow_clock(s);
      EXPECT_EQ(left_out(s) - at_start, st.owed * input_rate / 48000) << st.what;
    }
    ASSERT_TRUE(recorder_end_take(s).ok());
  }
}

// What the transport lost is left out of the input captured while the musician heard it (the take's
// offset later), so that what was played before and after it keeps its place; input the takes already
// hold when a loss is seen is left out where the input goes on.
TEST(Recorder, WhatTheTransportLostIsLeftOutWhereItWasCaptured) {
  constexpr uint64_t kOffset = 480;  // frames at 48 kHz: 10 ms
  // A reading `device` frames into the output stream (heard `late` frames later than that), the
  // transport `moved` frames on from the take's first reading.
  const auto r = [](uint64_t device, uint64_t moved, uint64_t late = 0) {
    return OutputClockSample{1'000'000'000ull + (device + late) * 1'000'000'000ull / 48000, kOffset + moved,
                             device, 48000};
  };
  struct Step {
    uint64_t feed = 0;  // input frames drained, or else the clock followed to `reading`
    OutputClockSample reading{};
  };
  const auto feed = [](uint64_t n) { return Step{n, {}}; };
  const auto follow = [](const OutputClockSample& x) { return Step{0, x}; };
  struct Case {
    const char* what;
    uint64_t before = 0;  // input drained before the take starts
    std::vector<Step> steps;
    std::vector<std::pair<uint64_t, uint64_t>> kept;  // input frames [from, to) in the take, in order
  } cases[] = {
      {"tracks dry after 56 frames, standing a buffer, on after 68 more",
       0,
       {follow(r(256, 256)), follow(r(512, 312)), follow(r(768, 312)), follow(r(1024, 500)), feed(3000)},
       {{0, 256 + 56 + kOffset}, {256 + 56 + kOffset + 200 + 256 + 68, 3000}}},
      {"the device left 1024 frames out after a buffer",
       0,
       {follow(r(256, 256)), follow(r(512, 512, 1024)), feed(3000)},
       {{0, 512 + kOffset}, {512 + kOffset + 1024, 3000}}},
      {"the input of the loss already in the take",
       0,
       {feed(1500), follow(r(256, 256)), follow(r(512, 312)), feed(1500)},
       {{0, 1500}, {1700, 3000}}},
      {"a loss inside what is being left out of the input at once",
       0,
       {feed(850), follow(r(256, 256)), follow(r(512, 312)), feed(50), follow(r(768, 312)), feed(2100)},
       {{0, 850}, {850 + 200 + 256, 3000}}},
      {"input heard before the take started",
       600,
       {follow(r(256, 256)), follow(r(512, 312)), feed(2400)},
       {{0, 256 + 56 + kOffset}, {256 + 56 + kOffset + 200, 3000}}},
  };
  const auto dir = fresh_dir("cuts");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::optional<OutputClockSample>> readings;
    for (const auto& st : c.steps)
      if (st.feed == 0) readings.emplace_back(st.reading);
    auto s = recorder_new(48000, 1);
    s.latest = InputTimestamp{0, 1'000'000'000ull};
    uint64_t next = 0;
    const auto drain = [&](uint64_t frames) {
      std::vector<float> in(frames);
      for (auto& v : in) v = static_cast<float>(next++);
      recorder_drain_input(s, in);
    };
    drain(c.before);
    // The take's first frame is the first input frame, heard at the reading it starts from.
    ClockAlignment a{1'000'000'000ull,
                     kOffset,
                     48000,
                     static_cast<double>(kOffset) / 48000,
                     0,
                     std::make_shared<ScriptedClock>(readings)};
    const fs::path path = dir / ("c" + std::to_string(n++) + ".wav");
    ASSERT_TRUE(recorder_begin_take(s, a, {{path, {0}}}).ok());
    for (const auto& st : c.steps) {
      if (st.feed > 0)
        drain(st.feed);
      else
        recorder_follow_clock(s);
    }
    ASSERT_TRUE(recorder_end_take(s).ok());
    std::vector<float> want;
    for (const auto& [from, to] : c.kept)
      for (uint64_t i = from; i < to; ++i) want.push_back(static_cast<float>(i));
    EXPECT_EQ(read_take(path).samples, want);
  }
}

TEST(Recorder, AWriteFailureEndsTheTakeKeepingEveryFrameWritten) {
  const auto dir = fresh_dir("writefail");
  auto s = recorder_new(48000, 2);
  ASSERT_TRUE(
      recorder_begin_take(s, FixedAlignment{0.0}, {{dir / "a.wav", {0, 1}}, {dir / "b.wav", {1}}}).ok());
  std::vector<float> in(2 * 48000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 1000) / 1000.0f;
  {
    FileSizeLimit limit(kTakeHeaderBytes + 8 * 20000);  // the stereo file fails after 20 000 frames
    recorder_drain_input(s, in);
  }
  EXPECT_FALSE(s.takes.has_value());
  recorder_drain_input(s, in);  // after the failure, nothing is written any more
  auto r = recorder_end_take(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "record.writeFailed");
  const auto a = read_take(dir / "a.wav");
  ASSERT_EQ(a.samples.size(), 2u * 20000);
  for (std::size_t i = 0; i < a.samples.size(); ++i) ASSERT_EQ(a.samples[i], in[i]);
  // The second take received nothing of the failed block: its file holds no frame and is gone.
  EXPECT_FALSE(fs::exists(dir / "b.wav"));
}

TEST(Recorder, LossCompletesTheTakeForTheNextStop) {
  const auto dir = fresh_dir("loss");
  auto s = recorder_new(48000, 1);
  ASSERT_TRUE(recorder_begin_take(s, FixedAlignment{0.0}, {{dir / "l.wav", {0}}}).ok());
  recorder_drain_input(s, std::vector<float>(480, 0.5f));
  recorder_finish_on_loss(s);
  EXPECT_FALSE(s.takes.has_value());
  recorder_drain_input(s, std::vector<float>(480, 0.5f));
  auto infos = recorder_end_take(s);
  ASSERT_TRUE(infos.ok());
  EXPECT_EQ(read_take((*infos)[0].path).samples.size(), 480u);
  EXPECT_EQ(recorder_end_take(s).error().code, "record.notRecording");
}

}  // namespace
}  // namespace zv::audio
