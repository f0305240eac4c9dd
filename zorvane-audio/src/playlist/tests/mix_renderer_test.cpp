// The playlist renderer over generated songs: lengths on the timeline, the minimum fades, silence past a
// song's end, the peak before the limiter, and what a cancel, an oversized plan or a failed write leaves
// behind.
#include "zorvane-audio/src/playlist/mix_renderer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <numbers>

#include "zorvane-audio/src/render/tests/test_files.h"
#include "zorvane-audio/src/render/wav_export.h"

namespace zv::audio {
namespace {

using testing::ScratchDir;

// A stereo float WAV of a sine at `amp`.
void write_sine(const std::filesystem::path& p, uint32_t rate, double seconds, double hz, float amp) {
  // The cast truncates, so a duration that falls between two frames loses the partial one.
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<float> s(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    s[2 * i] = s[2 * i + 1] = v;
  }
  std::vector<uint8_t> bytes =
      wav_header_stereo(rate, ExportFormat::Float32, static_cast<uint32_t>(s.size() * 4));
  const std::size_t h = bytes.size();
  bytes.resize(h + s.size() * 4);
  std::memcpy(bytes.data() + h, s.data(), s.size() * 4);
  testing::write_file(p, bytes);
}

// Skips the 68 header bytes and returns the interleaved samples, so frame i has its left value at
// 2 * i. The file must hold at least the header, as the subtraction is unsigned.
std::vector<float> samples_of(const std::filesystem::path& p) {
  const std::vector<uint8_t> bytes = testing::read_file(p);
  std::vector<float> out((bytes.size() - 68) / 4);
  std::memcpy(out.data(), bytes.data() + 68, out.size() * 4);
  return out;
}

// Leaves the fades at 0, the gain at 1 and both curves linear, so a test sets only what it is
// about.
MixSegment segment(const std::filesystem::path& song, double start, double end, double speed, double at) {
  MixSegment s;
  s.path = song;
  s.start = start;
  s.end = end;
  s.speed = speed;
  s.at = at;
  return s;
}

TEST(CrossfadeGain, CurvesAndClamp) {
  struct Case {
    FadeCurve curve;
    double x;
    float want;
  } cases[] = {
      {FadeCurve::Linear, 0.25, 0.25f},
      {FadeCurve::EqualPower, 0.5, static_cast<float>(std::sin(std::numbers::pi / 4))},
      {FadeCurve::Smooth, 0.25, static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi / 4))},
      {FadeCurve::Smooth, 1.0, 1.0f},
      {FadeCurve::Linear, -3.0, 0.0f},
      {FadeCurve::EqualPower, 7.0, 1.0f},
      {FadeCurve::Linear, std::nan(""), 0.0f},
  };
  // The position is printed with a mismatch, which tells the cases apart.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(crossfade_gain(c.curve, c.x), c.want) << c.x;
}

TEST(MixSegmentFrames, RoundsHalfAwayAndKeepsFiveMillisecondFades) {
  MixSegment s = segment("x", 0.0, 1.0, 1.0, 0.5 / 44100.0);  // S = 0.5 frame rounds up
  const SegmentFrames f = mix_segment_frames(s, 44100);
  EXPECT_EQ(f.first, 1u);
  EXPECT_EQ(f.length, 44100u);
  EXPECT_EQ(f.fade_in, 221u);  // 220.5 rounds away from zero
  EXPECT_EQ(f.fade_out, 221u);
  // 0.005 s x 48000 is exactly 240, so no rounding takes part here.
  EXPECT_EQ(mix_segment_frames(s, 48000).fade_in, 240u);
  // A negative placement is clamped to the start of the timeline rather than wrapping in the
  // unsigned frame count.
  s.at = -4.0;
  s.end = -1.0;  // a backwards segment is empty, not huge
  EXPECT_EQ(mix_segment_frames(s, 48000).first, 0u);
  EXPECT_EQ(mix_segment_frames(s, 48000).length, 0u);
}

TEST(PlaylistRenderMix, TimelineLengthsFollowSpeedAndPlacement) {
  ScratchDir dir;
  const auto song = dir / "song.wav";
  write_sine(song, 44100, 12.0, 440.0, 0.5f);
  struct Case {
    double start, end, speed, at;
    // The frame count is (end - start) / speed x 44100: 4 s give 176400, half that at double speed
    // and twice that at half speed. `leading_zero` counts the silent frames at the front: any gap
    // before the segment, plus one, because the fade-in starts at a gain of 0 / 221.
    uint64_t frames, leading_zero;
  } cases[] = {
      {2.0, 6.0, 1.0, 0.0, 176400, 1},
      {2.0, 6.0, 2.0, 0.0, 88200, 1},
      {2.0, 6.0, 0.5, 0.0, 352800, 1},
      {2.0, 6.0, 1.0, 5.0, 220500 + 176400, 220500 + 1},
  };
  for (const Case& c : cases) {
    const auto target = dir / "mix.wav";
    auto out = playlist_render_mix({segment(song, c.start, c.end, c.speed, c.at)}, 44100, target, {});
    ASSERT_TRUE(out.ok()) << out.error().code << " " << out.error().detail;
    EXPECT_EQ(out.value().frames, c.frames);
    // Eight bytes a frame: two channels of 32-bit float.
    EXPECT_EQ(std::filesystem::file_size(target), 68 + c.frames * 8);
    const std::vector<float> s = samples_of(target);
    for (uint64_t i = 0; i < c.leading_zero; ++i) ASSERT_EQ(s[2 * i], 0.0f) << i;
    // Somewhere inside the segment the song is heard.
    EXPECT_GT(std::fabs(s[2 * (c.leading_zero + 30000)]) + std::fabs(s[2 * (c.leading_zero + 30010)]), 0.01f);
    // The exact listing also proves that no part file stays behind; later cases replace the mix of
    // the one before.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"mix.wav", "song.wav"}));
  }
}

TEST(PlaylistRenderMix, FadesOfZeroStillRiseAndFallOverFiveMilliseconds) {
  ScratchDir dir;
  const auto song = dir / "dc.wav";
  // A constant level shows the fade shape directly (the limiter leaves 0.25 alone).
  {
    std::vector<float> s(2 * 44100 * 3, 0.25f);
    std::vector<uint8_t> bytes = wav_header_stereo(44100, ExportFormat::Float32, s.size() * 4);
    const std::size_t h = bytes.size();
    bytes.resize(h + s.size() * 4);
    std::memcpy(bytes.data() + h, s.data(), s.size() * 4);
    testing::write_file(song, bytes);
  }
  // Two seconds from the middle of a three-second song, so no padding can pass for a fade.
  auto out = playlist_render_mix({segment(song, 0.5, 2.5, 1.0, 0.0)}, 44100, dir / "mix.wav", {});
  ASSERT_TRUE(out.ok()) << out.error().code;
  const std::vector<float> s = samples_of(dir / "mix.wav");
  const std::size_t n = s.size() / 2;
  ASSERT_EQ(n, 88200u);
  EXPECT_EQ(s[0], 0.0f);
  // Frame q has gain q / 221, so the level climbs strictly up to frame 220 and is full from frame
  // 221.
  for (std::size_t i = 1; i < 221; ++i) ASSERT_GT(s[2 * i], s[2 * (i - 1)]) << i;
  EXPECT_NEAR(s[2 * 221], 0.25f, 1e-4);
  // Frame n - 222 is the last one before the fade-out: 222 frames remain there, one more than the
  // fade covers.
  EXPECT_NEAR(s[2 * (n - 222)], 0.25f, 1e-4);
  // The gain is (frames left - 1) / 221, so it falls from 220 / 221 at frame n - 221 to exactly 0
  // at the last frame.
  for (std::size_t i = n - 220; i < n; ++i) ASSERT_LT(s[2 * i], s[2 * (i - 1)]) << i;
  EXPECT_EQ(s[2 * (n - 1)], 0.0f);
  EXPECT_NEAR(out.value().peak, 0.25f, 1e-6);
}

TEST(PlaylistRenderMix, PastTheSongsEndIsSilenceAndTheLengthStays) {
  ScratchDir dir;
  const auto song = dir / "song.wav";
  write_sine(song, 48000, 4.0, 440.0, 0.5f);
  auto out = playlist_render_mix({segment(song, 1.0, 7.0, 1.0, 0.0)}, 48000, dir / "mix.wav", {});
  ASSERT_TRUE(out.ok()) << out.error().code;
  // The length comes from the segment alone: 6 s x 48000, although the song has only 3 s left
  // after its start point.
  EXPECT_EQ(out.value().frames, 288000u);
  const std::vector<float> s = samples_of(dir / "mix.wav");
  float late = 0.0f;
  // The song runs out 3 s into the mix; the search begins 200 frames later to leave some slack at
  // that edge. Indices count samples, hence the factor 2.
  for (std::size_t i = 2 * 48000 * 3 + 2 * 200; i < s.size(); ++i) late = std::max(late, std::fabs(s[i]));
  EXPECT_EQ(late, 0.0f);
  // The second sample lies 10 frames on, about 33 degrees of a 440 Hz cycle, so both cannot sit
  // near a zero crossing.
  EXPECT_GT(std::fabs(s[2 * 48000]) + std::fabs(s[2 * 48000 + 20]), 0.01f);
}

TEST(PlaylistRenderMix, OverlapAboveFullScaleReportsItsPeakWhileTheFileStaysUnderTheCeiling) {
  ScratchDir dir;
  const auto song = dir / "loud.wav";
  write_sine(song, 44100, 6.0, 220.0, 1.0f);
  MixSegment a = segment(song, 0.0, 4.0, 1.0, 0.0);
  // Starts 2 s into the first segment. That is 440 whole cycles at 220 Hz, so the two sines
  // overlap in phase and add up.
  MixSegment b = segment(song, 0.0, 4.0, 1.0, 2.0);
  // +24 dB is a factor of about 15.8, far above full scale even before the overlap.
  a.gain = b.gain = std::pow(10.0f, 24.0f / 20.0f);
  auto out = playlist_render_mix({a, b}, 44100, dir / "mix.wav", {});
  ASSERT_TRUE(out.ok()) << out.error().code;
  EXPECT_GT(out.value().peak, 1.0f);
  // The limiter's -1 dB is about 0.891; the extra 0.001 is tolerance.
  const float ceiling = std::pow(10.0f, -1.0f / 20.0f) + 1e-3f;
  for (const float v : samples_of(dir / "mix.wav")) ASSERT_LE(std::fabs(v), ceiling);
}

TEST(PlaylistRenderMix, FailuresLeaveNoFileBehind) {
  ScratchDir dir;
  const auto song = dir / "song.wav";
  write_sine(song, 44100, 3.0, 440.0, 0.5f);
  const auto target = dir / "mix.wav";

  MixProgress cancel;
  // The checkpoint is asked after each block, so the render stops once the first one is mixed,
  // with the writer already open.
  cancel.checkpoint = [] { return false; };
  auto cancelled = playlist_render_mix({segment(song, 0.0, 2.0, 1.0, 0.0)}, 44100, target, cancel);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code, "jobs.cancelled");
  EXPECT_EQ(cancelled.error().detail, "");

  // 536870902 frames: refused before the missing song is even opened.
  const MixSegment huge = segment(dir / "absent.wav", 0.0, 1.0, 1.0, (536870902.0 - 44100.0) / 44100.0);
  const SegmentFrames hf = mix_segment_frames(huge, 44100);
  // Makes sure the rounding landed on the intended count: the data limit allows 536870901 frames,
  // and one more needs 4294967216 bytes, a single byte too many.
  ASSERT_EQ(hf.first + hf.length, 536870902u);
  auto big = playlist_render_mix({huge}, 44100, target, {});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().code, "export.tooLarge");
  EXPECT_EQ(big.error().detail, "536870902");

  auto missing = playlist_render_mix({segment(dir / "absent.wav", 0.0, 1.0, 1.0, 0.0)}, 44100, target, {});
  ASSERT_FALSE(missing.ok());
  // Only some code is required, as it comes from the reader and not from the mix.
  EXPECT_NE(missing.error().code, "");

  auto empty = playlist_render_mix({}, 44100, target, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, "playlist.empty");

  // One listing covers all four failures, since none of them may leave a target or a part file.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.wav"});
}

// The file is written on a thread of its own: a write that fails there (here past a file size limit, as
// a full disk would) ends the render with the system's reason, and the part file goes.
TEST(PlaylistRenderMix, AWriteThatFailsBehindTheMixEndsItWithTheReason) {
  ScratchDir dir;
  const auto song = dir / "song.wav";
  // Written before the limit is lowered, because the song itself is about 2.1 MB and would not fit
  // under it.
  write_sine(song, 44100, 6.0, 440.0, 0.5f);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default this signal ends the process; ignored, it lets the write return an error instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Copying the old limits keeps the hard one, so the soft one can be raised again afterwards.
  rlimit small = before;
  small.rlim_cur = 512 * 1024;  // the 11 s mix is 3.9 MB
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = playlist_render_mix({segment(song, 0.0, 6.0, 1.0, 0.0), segment(song, 0.0, 6.0, 1.0, 5.0)}, 44100,
                               dir / "mix.wav", {});
  ::setrlimit(RLIMIT_FSIZE, &before);
  // Handler and limit are restored before the first assertion on the result, as a failed ASSERT
  // returns at once and would leave them to later tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "export.writeFailed");
  // Error 27 is EFBIG on Linux. Finding it here shows that the reason crossed from the writer
  // thread through finish() to the caller.
  EXPECT_NE(r.error().detail.find("(os error 27)"), std::string::npos) << r.error().detail;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.wav"});
}

}  // namespace
}  // namespace zv::audio
