#include "zorvane-stretch/src/lib/stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "zorvane-stretch/src/lib/stretch.h"
#include "zorvane-stretch/src/lib/stretch_detail.h"
#include "zorvane/test_hooks.h"

namespace zv::audio {
namespace {

Stretcher made(std::size_t channels, std::uint32_t rate) {
  auto s = Stretcher::create(channels, rate);
  if (!s) std::abort();  // the machine is out of memory: no test result would mean anything
  return std::move(*s);
}

constexpr double kPi = std::numbers::pi;

// Runs a stereo signal through `st` the way the engine's stretched reader does: input blocks of
// max(64, floor(2048 x speed)) frames, each turned into floor((t + h) / speed) - floor(t / speed) frames.
std::vector<float> run_blocks(Stretcher& st, const std::vector<float>& in, double speed) {
  const std::size_t frames = in.size() / 2;
  const std::size_t block = std::max<std::size_t>(64, static_cast<std::size_t>(2048 * speed));
  std::vector<float> out, piece;
  std::size_t t = 0;
  while (t < frames) {
    const std::size_t h = std::min(block, frames - t);
    const auto a = static_cast<std::size_t>(std::floor((t + h) / speed) - std::floor(t / speed));
    piece.assign(2 * a, 0.0f);
    EXPECT_TRUE(st.process(std::span<const float>(in.data() + 2 * t, 2 * h), piece));
    out.insert(out.end(), piece.begin(), piece.end());
    t += h;
  }
  return out;
}

std::vector<float> stereo_sine(double freq, double rate, std::size_t frames, float amp = 0.5f) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    v[2 * i] = v[2 * i + 1] = amp * static_cast<float>(std::sin(2 * kPi * freq * i / rate));
  return v;
}

// Frequency of the left channel over [from, from + len) from its interpolated upward zero crossings.
double zero_cross_freq(const std::vector<float>& v, std::size_t from, std::size_t len, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < from + len; ++i) {
    const float a = v[2 * (i - 1)], b = v[2 * i];
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Strongest frequency of the left channel over [from, from + len), searched within +-4 % of `near` in
// 0.25 Hz steps under a Hann window.
double spectral_peak(const std::vector<float>& v, std::size_t from, std::size_t len, double rate,
                     double near) {
  double best_f = 0, best_m = -1;
  for (double f = near * 0.96; f <= near * 1.04; f += 0.25) {
    double re = 0, im = 0;
    const double w = 2 * kPi * f / rate;
    for (std::size_t i = 0; i < len; ++i) {
      const double x =
          v[2 * (from + i)] *
          (0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(len - 1)));
      re += x * std::cos(w * static_cast<double>(i));
      im += x * std::sin(w * static_cast<double>(i));
    }
    if (re * re + im * im > best_m) best_m = re * re + im * im, best_f = f;
  }
  return best_f;
}

std::size_t peak_index(const std::vector<float>& v) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < v.size() / 2; ++i)
    if (std::fabs(v[2 * i]) > std::fabs(v[2 * best])) best = i;
  return best;
}

TEST(Stretcher, ProcessWritesExactlyTheFramesAskedFor) {
  Stretcher st = made(2, 48000);
  EXPECT_TRUE(st.seek({}, 1.3));
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sizes(0, 5000);
  std::vector<float> in(2 * 5000, 0.25f), out;
  for (int i = 0; i < 60; ++i) {
    const int nin = sizes(rng), nout = sizes(rng);
    out.assign(2 * static_cast<std::size_t>(nout) + 1, 7.0f);  // one sample past the last frame
    EXPECT_TRUE(st.process(std::span<const float>(in.data(), 2 * static_cast<std::size_t>(nin)), out));
    EXPECT_EQ(out.back(), 7.0f) << "a partial frame is not written";
    for (int k = 0; k < 2 * nout; ++k) ASSERT_TRUE(std::isfinite(out[k]));
  }
}

TEST(Stretcher, LatenciesAreConstant) {
  Stretcher st = made(2, 44100);
  const auto li = st.input_latency(), lo = st.output_latency();
  EXPECT_EQ(li, 0);
  EXPECT_GT(lo, 0);
  for (double rate : {0.5, 1.0, 2.0}) {
    for (float pitch : {-12.0f, 0.0f, 12.0f}) {
      EXPECT_TRUE(st.set_pitch(pitch));
      EXPECT_TRUE(st.seek({}, rate));
      EXPECT_EQ(st.input_latency(), li);
      EXPECT_EQ(st.output_latency(), lo);
    }
  }
}

TEST(Stretcher, AnImpulseComesOutAfterTheReportedLatency) {
  const double rate = 48000;
  Stretcher st = made(2, 48000);
  EXPECT_TRUE(st.set_pitch(1.0f));
  EXPECT_TRUE(st.seek({}, 1.0));
  std::vector<float> in(2 * 3 * 48000, 0.0f);
  in[2 * 48000] = in[2 * 48000 + 1] = 1.0f;
  const auto out = run_blocks(st, in, 1.0);
  const double expected = 48000 + st.output_latency();
  EXPECT_NEAR(static_cast<double>(peak_index(out)), expected, 0.005 * rate);
}

TEST(Stretcher, SeekHistoryKeepsTheAlignment) {
  // After a seek with 4096 frames of history, input frame k of the next call comes out at latency + k.
  // The first latency frames carry the end of the history (callers drop them); after them, the silence
  // ahead of the impulse stays silent.
  for (double speed : {1.0, 2.0}) {
    Stretcher st = made(2, 48000);
    std::vector<float> history = stereo_sine(300, 48000, 4096);
    EXPECT_TRUE(st.seek(history, speed));
    std::vector<float> in(2 * 96000, 0.0f);
    in[2 * 24000] = in[2 * 24000 + 1] = 1.0f;
    const auto out = run_blocks(st, in, speed);
    const auto lo = static_cast<std::size_t>(st.output_latency());
    const std::vector<float> after(out.begin() + 2 * (lo + 2048), out.end());
    const double expected = 24000 / speed + static_cast<double>(lo);
    EXPECT_NEAR(static_cast<double>(peak_index(after) + lo + 2048), expected, 240.0) << speed;
    double early = 0;
    for (std::size_t i = 0; i + 4000 < static_cast<std::size_t>(expected) - lo - 2048; ++i)
      early = std::max(early, std::fabs(static_cast<double>(after[2 * i])));
    EXPECT_LT(early, 0.01) << speed;
  }
}

TEST(Stretcher, SpeedTwoPlaysTenSecondsInFiveWithThePitchKept) {
  // Ten one-second tones: 200, 300, ... 1100 Hz.
  const double rate = 48000;
  std::vector<float> in(2 * 10 * 48000);
  double phase = 0;
  for (std::size_t i = 0; i < in.size() / 2; ++i) {
    const double f = 200.0 + 100.0 * static_cast<double>(i / 48000);
    phase += 2 * kPi * f / rate;
    in[2 * i] = in[2 * i + 1] = 0.5f * static_cast<float>(std::sin(phase));
  }
  Stretcher st = made(2, 48000);
  EXPECT_TRUE(st.seek({}, 2.0));
  const std::size_t lo = static_cast<std::size_t>(st.output_latency());
  // Flush as the stretched reader does: output latency x speed frames of silence.
  in.resize(in.size() + 2 * (lo * 2 + 4096), 0.0f);
  const auto out = run_blocks(st, in, 2.0);
  std::size_t last = 0;
  for (std::size_t i = 0; i < out.size() / 2; ++i)
    if (std::fabs(out[2 * i]) > 0.01f) last = i;
  EXPECT_NEAR(static_cast<double>(last - lo), 5 * rate, 2048.0);
  for (int k = 0; k < 10; ++k) {
    const std::size_t mid = lo + static_cast<std::size_t>((k + 0.5) * rate / 2);
    EXPECT_NEAR(spectral_peak(out, mid - 4000, 8000, rate, 200.0 + 100.0 * k), 200.0 + 100.0 * k, 2.0)
        << "tone " << k;
  }
}

TEST(Stretcher, TwelveSemitonesUpDoublesThePitch) {
  for (auto [semitones, want] : {std::pair{12.0f, 880.0}, std::pair{-12.0f, 220.0}, std::pair{0.0f, 440.0}}) {
    Stretcher st = made(2, 44100);
    EXPECT_TRUE(st.set_pitch(semitones));
    EXPECT_TRUE(st.seek({}, semitones == 0.0f ? 1.25 : 1.0));
    const double speed = semitones == 0.0f ? 1.25 : 1.0;
    const auto out = run_blocks(st, stereo_sine(440, 44100, 3 * 44100), speed);
    EXPECT_NEAR(zero_cross_freq(out, 44100, 44100, 44100), want, 2.0) << semitones;
  }
}

// Amplitude of the left channel's component at `freq` over [from, from + len) under a Hann window.
double tone_level(const std::vector<float>& v, std::size_t from, std::size_t len, double rate, double freq) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const double x = v[2 * (from + i)] *
                     (0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(len - 1)));
    re += x * std::cos(2 * kPi * freq * static_cast<double>(i) / rate);
    im += x * std::sin(2 * kPi * freq * static_cast<double>(i) / rate);
  }
  return 4 * std::sqrt(re * re + im * im) / static_cast<double>(len);
}

TEST(Stretcher, SteadyTonesAndChordsStayInTuneAndAtLevel) {
  // A musician hears a few cents; the phase resets of a looser setting cost tens of cents and dB.
  const double rate = 48000;
  struct Case {
    double speed;
    float semitones;
  };
  for (const Case c : {Case{1.25, 0.0f}, Case{1.0, 7.0f}, Case{0.8, -5.0f}}) {
    for (const std::vector<double>& freqs : {std::vector<double>{440}, std::vector<double>{440, 660}}) {
      std::vector<float> in(2 * 3 * 48000, 0.0f);
      const double amp = 0.4 / static_cast<double>(freqs.size());
      for (std::size_t i = 0; i < in.size() / 2; ++i) {
        for (double f : freqs) in[2 * i] += static_cast<float>(amp * std::sin(2 * kPi * f * i / rate));
        in[2 * i + 1] = in[2 * i];
      }
      Stretcher st = made(2, 48000);
      EXPECT_TRUE(st.set_pitch(c.semitones));
      EXPECT_TRUE(st.seek({}, c.speed));
      const auto out = run_blocks(st, in, c.speed);
      const std::size_t len = 24000, from = out.size() / 4 - len / 2;
      for (double f : freqs) {
        const double want = f * std::pow(2.0, c.semitones / 12.0);
        const double got = spectral_peak(out, from, len, rate, want);
        EXPECT_NEAR(1200 * std::log2(got / want), 0.0, 3.0) << c.speed << "x " << c.semitones << " st " << f;
        EXPECT_NEAR(20 * std::log10(tone_level(out, from, len, rate, got) / amp), 0.0, 1.5)
            << c.speed << "x " << c.semitones << " st " << f;
      }
    }
  }
}

TEST(Stretcher, APitchChangeAfterAudioTakesEffect) {
  Stretcher st = made(2, 48000);
  EXPECT_TRUE(st.seek({}, 1.25));
  const auto tone = stereo_sine(440, 48000, 3 * 48000);
  const std::size_t first = 48000;
  auto out = run_blocks(st, std::vector<float>(tone.begin(), tone.begin() + 2 * first), 1.25);
  EXPECT_TRUE(st.set_pitch(7.0f));
  const auto rest = run_blocks(st, std::vector<float>(tone.begin() + 2 * first, tone.end()), 1.25);
  const double want = 440 * std::pow(2.0, 7.0 / 12.0);
  const double got = spectral_peak(rest, rest.size() / 2 - 24000, 24000, 48000, want);
  EXPECT_NEAR(1200 * std::log2(got / want), 0.0, 3.0);
}

TEST(Stretcher, TheCallPatternDoesNotShowInTheOutput) {
  // Blocks of 1..700 frames give the audio the reader's blocks give: nothing is lost, repeated or
  // clicked at a block boundary, with or without a transposition either way.
  const double speed = 1.25;
  const std::size_t frames = 48000;
  std::vector<float> in(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    in[2 * i] = 0.3f * static_cast<float>(std::sin(2 * kPi * 440 * i / 48000.0));
    in[2 * i + 1] = 0.2f * static_cast<float>(std::sin(2 * kPi * 660 * i / 48000.0));
  }
  for (float semitones : {0.0f, 7.0f, -5.0f}) {
    Stretcher a = made(2, 48000);
    EXPECT_TRUE(a.set_pitch(semitones));
    EXPECT_TRUE(a.seek({}, speed));
    const auto reference = run_blocks(a, in, speed);
    Stretcher b = made(2, 48000);
    EXPECT_TRUE(b.set_pitch(semitones));
    EXPECT_TRUE(b.seek({}, speed));
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> sizes(1, 700);
    std::vector<float> out, piece;
    for (std::size_t t = 0; t < frames;) {
      const std::size_t h = std::min(sizes(rng), frames - t);
      const auto n = static_cast<std::size_t>(std::floor((t + h) / speed) - std::floor(t / speed));
      piece.assign(2 * n, 0.0f);
      EXPECT_TRUE(b.process(std::span<const float>(in.data() + 2 * t, 2 * h), piece));
      out.insert(out.end(), piece.begin(), piece.end());
      t += h;
    }
    ASSERT_EQ(out.size(), reference.size());
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - reference[i]));
    EXPECT_LT(worst, 3e-3) << semitones;
  }
}

TEST(Stretcher, ResetClearsTheHistory) {
  Stretcher st = made(2, 48000);
  EXPECT_TRUE(st.seek({}, 1.5));
  std::vector<float> noise(2 * 20000);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1, 1);
  for (float& x : noise) x = d(rng);
  std::vector<float> out(2 * 13333);
  EXPECT_TRUE(st.process(noise, out));
  EXPECT_TRUE(st.reset());
  std::vector<float> silence(2 * 30000, 0.0f), after(2 * 30000);
  EXPECT_TRUE(st.process(silence, after));
  for (float x : after) ASSERT_EQ(x, 0.0f);
}

TEST(Stretcher, TheFifoNeverRunsDryOverTheSupportedRange) {
  for (std::uint32_t rate : {8000u, 48000u, 96000u}) {
    for (double speed : {0.5, 1.0, 2.0}) {
      for (float pitch : {-12.0f, 0.0f, 12.0f}) {
        const auto in = stereo_sine(330, rate, rate);
        // The same calls as the stretched reader's, on the C handle whose counter they inspect.
        ZvStretch* s = stretch_new(2, static_cast<float>(rate));
        ASSERT_NE(s, nullptr);
        stretch_set_transpose_semitones(s, pitch);
        stretch_seek(s, nullptr, 0, speed);
        const std::size_t frames = in.size() / 2;
        const std::size_t block = std::max<std::size_t>(64, static_cast<std::size_t>(2048 * speed));
        std::vector<float> out;
        for (std::size_t t = 0; t < frames;) {
          const std::size_t h = std::min(block, frames - t);
          const auto a = static_cast<std::size_t>(std::floor((t + h) / speed) - std::floor(t / speed));
          out.resize(2 * a);
          stretch_process(s, in.data() + 2 * t, static_cast<std::int32_t>(h), out.data(),
                          static_cast<std::int32_t>(a));
          t += h;
        }
        EXPECT_EQ(zv_stretch_underrun_frames(s), 0)
            << rate << " Hz, speed " << speed << ", " << pitch << " st";
        stretch_free(s);
      }
    }
  }
}

// Runs interleaved stereo `in` through a C handle in the stretched reader's blocks.
std::vector<float> run_c_blocks(ZvStretch* s, const std::vector<float>& in, double speed) {
  const std::size_t frames = in.size() / 2;
  const std::size_t block = std::max<std::size_t>(64, static_cast<std::size_t>(2048 * speed));
  std::vector<float> out, piece;
  for (std::size_t t = 0; t < frames;) {
    const std::size_t h = std::min(block, frames - t);
    const auto a = static_cast<std::size_t>(std::floor((t + h) / speed) - std::floor(t / speed));
    piece.assign(2 * a, 0.0f);
    EXPECT_EQ(stretch_process(s, in.data() + 2 * t, static_cast<std::int32_t>(h), piece.data(),
                              static_cast<std::int32_t>(a)),
              0);
    out.insert(out.end(), piece.begin(), piece.end());
    t += h;
  }
  return out;
}

struct Handle {
  ZvStretch* s;
  Handle(ZvStretch* made, float semitones, double speed) : s(made) {
    if (s == nullptr) std::abort();
    stretch_set_transpose_semitones(s, semitones);
    stretch_seek(s, nullptr, 0, speed);
  }
  ~Handle() { stretch_free(s); }
};

// Two tones and a little noise, the same in both channels (or, from frame `split` on, a third tone in the
// right channel instead of the second).
std::vector<float> equal_then_apart(std::size_t frames, std::size_t split, double rate) {
  std::vector<float> v(2 * frames);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const float a = 0.3f * static_cast<float>(std::sin(2 * kPi * 440 * t)) + noise(rng);
    v[2 * i] = a + 0.15f * static_cast<float>(std::sin(2 * kPi * 550 * t));
    v[2 * i + 1] = i < split ? v[2 * i] : a + 0.15f * static_cast<float>(std::sin(2 * kPi * 660 * t));
  }
  return v;
}

struct Setting {
  double speed;
  float semitones;
};
constexpr Setting kSettings[] = {{1.25, 0.0f}, {1.0, -7.0f}, {0.8, 5.0f}, {2.0, 12.0f}, {0.5, -12.0f}};

TEST(Stretcher, EqualChannelsAreStretchedOnceIntoWhatEveryChannelStretchedGives) {
  const std::size_t frames = 2 * 48000;
  const auto in = equal_then_apart(frames, frames, 48000);
  for (const Setting c : kSettings) {
    Handle once(stretch_new(2, 48000.0f), c.semitones, c.speed);
    Handle each(zv_stretch_new_without_shortcuts(2, 48000.0f), c.semitones, c.speed);
    const auto a = run_c_blocks(once.s, in, c.speed), b = run_c_blocks(each.s, in, c.speed);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a, b) << c.speed << "x " << c.semitones << " st";
    EXPECT_EQ(zv_stretch_channel_frames(once.s), static_cast<std::int64_t>(frames));
    EXPECT_EQ(zv_stretch_channel_frames(each.s), static_cast<std::int64_t>(2 * frames));
  }
}

// Level of the left channel in dB against `ref` over windows of `len` frames (half overlapping) in
// [from, to): the lowest.
double lowest_window_db(const std::vector<float>& v, const std::vector<float>& ref, std::size_t from,
                        std::size_t to, std::size_t len = 480) {
  const std::size_t kW = len;
  double lowest = 0;
  for (std::size_t w = from; w + kW <= to; w += kW / 2) {
    double e = 0, r = 0;
    for (std::size_t i = w; i < w + kW; ++i) {
      e += v[2 * i] * v[2 * i];
      r += ref[2 * i] * ref[2 * i];
    }
    lowest = std::min(lowest, 10 * std::log10((e + 1e-12) / (r + 1e-12)));
  }
  return lowest;
}

// Runs `in` through `s` in the stretched reader's blocks at `speed`, then at `later_speed` from frame
// `change` on, with the transposition set to `later_semitones` there when it is finite.
std::vector<float> run_retuned(ZvStretch* s, const std::vector<float>& in, double speed, std::size_t change,
                               double later_speed, float later_semitones) {
  auto out = run_c_blocks(s, std::vector<float>(in.begin(), in.begin() + 2 * change), speed);
  if (std::isfinite(later_semitones)) stretch_set_transpose_semitones(s, later_semitones);
  const auto rest = run_c_blocks(s, std::vector<float>(in.begin() + 2 * change, in.end()), later_speed);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(Stretcher, ChannelsThatBeginToDifferAreStretchedApartWithoutAGap) {
  // The right channel departs from the left after no time, after a little (within the history a takeover
  // replays: the same audio) and after long, with the speed or the transposition changed before it or
  // not. From the change on both channels play what every channel's stretching gives them, to the bit:
  // two renditions of a steady chord from different phase histories, however well faded, cancel each
  // other's partials for a moment, and a musician hears the hole.
  const double rate = 48000;
  struct Case {
    std::size_t split;
    Setting c;
    double later_speed = 0;  // from half the split on; 0: unchanged
    float later_semitones = std::nanf("");
  };
  std::vector<Case> cases;
  for (std::size_t split : {std::size_t{0}, std::size_t{4800}, std::size_t{3 * 48000 + 777}})
    for (const Setting c : {Setting{1.25, 0.0f}, Setting{1.0, -7.0f}, Setting{0.5, 5.0f},
                            Setting{2.0, -12.0f}, Setting{0.8, 12.0f}})
      cases.push_back({split, c});
  cases.push_back({3 * 48000, {1.0, -7.0f}, 1.5});
  cases.push_back({3 * 48000, {0.8, 5.0f}, 0, -3.0f});
  cases.push_back({3 * 48000, {1.25, 0.0f}, 0.5, 7.0f});
  for (const Case& k : cases) {
    const Setting c = k.c;
    const double later_speed = k.later_speed > 0 ? k.later_speed : c.speed;
    const std::string what = "split " + std::to_string(k.split) + ", " + std::to_string(c.speed) + "x " +
                             std::to_string(c.semitones) + " st, then " + std::to_string(later_speed) + "x " +
                             std::to_string(k.later_semitones) + " st";
    const std::size_t frames = k.split + 2 * 48000;
    const auto in = equal_then_apart(frames, k.split, rate);
    Handle once(stretch_new(2, 48000.0f), c.semitones, c.speed);
    Handle each(zv_stretch_new_without_shortcuts(2, 48000.0f), c.semitones, c.speed);
    const std::size_t change = k.split / 2;
    const auto a = run_retuned(once.s, in, c.speed, change, later_speed, k.later_semitones);
    const auto b = run_retuned(each.s, in, c.speed, change, later_speed, k.later_semitones);
    ASSERT_EQ(a.size(), b.size()) << what;
    const auto lo = static_cast<std::size_t>(stretch_output_latency(once.s));
    const std::size_t out_frames = a.size() / 2;
    EXPECT_EQ(a, b) << what;
    EXPECT_GT(lowest_window_db(a, b, lo, out_frames), -0.5) << what;
    // The right channel from a quarter second after the change.
    std::vector<float> right(a.size());
    for (std::size_t i = 0; i < out_frames; ++i) right[2 * i] = a[2 * i + 1];
    const double shift =
        std::pow(2.0, (std::isfinite(k.later_semitones) ? k.later_semitones : c.semitones) / 12.0);
    const std::size_t at = lo +
                           static_cast<std::size_t>(static_cast<double>(change) / c.speed +
                                                    static_cast<double>(k.split - change) / later_speed) +
                           12000;
    ASSERT_LT(at + 24000, out_frames) << what;
    EXPECT_NEAR(spectral_peak(right, at, 24000, rate, 660 * shift), 660 * shift, 2.0) << what;
    EXPECT_LT(tone_level(right, at, 24000, rate, 550 * shift), 0.02) << what;
    EXPECT_GE(zv_stretch_channel_frames(once.s), static_cast<std::int64_t>(2 * (frames - k.split))) << what;
  }
}

TEST(Stretcher, ChannelsThatBeginToDifferAfterARunTooLongToReplayFadeWithoutAHole) {
  // Ten seconds of equal channels, more than a takeover replays: the stereo instance starts from the
  // input heard last, a rendition whose partials stand at other phases, and fades in over the one-channel
  // instance's output when the latter runs out, a latency before the change itself comes out. Two such
  // renditions differ by a few dB in 10 ms windows wherever they play (their partials beat otherwise);
  // the fade adds at most 2 dB to what they differ by after it, up or down, and loses less than half a dB
  // over 100 ms.
  const double rate = 48000;
  const std::size_t split = 10 * 48000 + 321;
  for (const Setting c : {Setting{1.25, 0.0f}, Setting{1.0, -12.0f}, Setting{1.0, -7.0f}, Setting{0.8, 5.0f},
                          Setting{0.5, 12.0f}, Setting{2.0, -12.0f}}) {
    const std::string what = std::to_string(c.speed) + "x " + std::to_string(c.semitones) + " st";
    const std::size_t frames = split + 2 * 48000;
    const auto in = equal_then_apart(frames, split, rate);
    Handle once(stretch_new(2, 48000.0f), c.semitones, c.speed);
    Handle each(zv_stretch_new_without_shortcuts(2, 48000.0f), c.semitones, c.speed);
    const auto a = run_c_blocks(once.s, in, c.speed), b = run_c_blocks(each.s, in, c.speed);
    ASSERT_EQ(a.size(), b.size()) << what;
    const auto lo = static_cast<std::size_t>(stretch_output_latency(once.s));
    const std::size_t out_frames = a.size() / 2;
    std::vector<float> right(a.size()), right_ref(b.size());
    for (std::size_t i = 0; i < out_frames; ++i) {
      right[2 * i] = a[2 * i + 1];
      right_ref[2 * i] = b[2 * i + 1];
    }
    const auto take = static_cast<std::size_t>(static_cast<double>(split) / c.speed);
    const std::size_t fade_from = take - 3000, fade_to = take + 1500, same_to = take + lo - 3000;
    const auto level_holds = [&](const std::vector<float>& v, const std::vector<float>& ref,
                                 const char* side) {
      EXPECT_GT(lowest_window_db(v, ref, lo, out_frames, 4800), -0.5) << what << ", " << side;
      EXPECT_GT(lowest_window_db(v, ref, fade_from, fade_to),
                lowest_window_db(v, ref, fade_to, same_to) - 2.0)
          << what << ", " << side;
      EXPECT_GT(lowest_window_db(ref, v, fade_from, fade_to),
                lowest_window_db(ref, v, fade_to, same_to) - 2.0)
          << what << ", " << side << ": no burst either";
    };
    level_holds(a, b, "left");
    level_holds(right, right_ref, "right");
    const double shift = std::pow(2.0, c.semitones / 12.0);
    const std::size_t at = lo + take + 12000;
    ASSERT_LT(at + 24000, out_frames) << what;
    EXPECT_NEAR(spectral_peak(right, at, 24000, rate, 660 * shift), 660 * shift, 2.0) << what;
    EXPECT_LT(tone_level(right, at, 24000, rate, 550 * shift), 0.02) << what;
  }
}

TEST(Stretcher, ASeekAfterASecondOfEqualChannelsStretchesOneAgain) {
  const std::size_t frames = 48000;
  Handle h(stretch_new(2, 48000.0f), -3.0f, 1.0);
  const auto apart = equal_then_apart(frames, 0, 48000), equal = equal_then_apart(frames, frames, 48000);
  (void)run_c_blocks(h.s, apart, 1.0);
  (void)run_c_blocks(h.s, equal, 1.0);
  const auto before = zv_stretch_channel_frames(h.s);
  EXPECT_EQ(before, static_cast<std::int64_t>(4 * frames)) << "equal channels right after differing ones";
  stretch_seek(h.s, nullptr, 0, 1.0);
  (void)run_c_blocks(h.s, equal, 1.0);
  EXPECT_EQ(zv_stretch_channel_frames(h.s) - before, static_cast<std::int64_t>(frames));
}

// The first frame from `from` on whose left sample is above `level`.
std::size_t first_above(const std::vector<float>& v, std::size_t from, float level) {
  for (std::size_t i = from; i < v.size() / 2; ++i)
    if (std::fabs(v[2 * i]) > level) return i;
  return v.size() / 2;
}

TEST(Stretcher, SilenceIsNotStretchedAndTheSoundAfterItComesOnTime) {
  // A second of sound, three of silence, a second of sound: the silence costs Rubber Band nothing once the
  // first sound has died out, stays exact silence (up to the analysis window's reach ahead of the second
  // sound), and the second sound starts where and as it would have.
  const double rate = 48000;
  const std::size_t second = 48000;
  for (const bool equal : {true, false}) {
    for (const Setting c : {Setting{1.25, 0.0f}, Setting{1.0, -7.0f}, Setting{0.5, 5.0f}}) {
      const auto sound = equal_then_apart(second, equal ? second : 0, rate);
      std::vector<float> in(sound);
      in.resize(in.size() + 2 * 3 * second, 0.0f);
      in.insert(in.end(), sound.begin(), sound.end());
      Handle quick(stretch_new(2, 48000.0f), c.semitones, c.speed);
      Handle plain(zv_stretch_new_without_shortcuts(2, 48000.0f), c.semitones, c.speed);
      const auto a = run_c_blocks(quick.s, in, c.speed), b = run_c_blocks(plain.s, in, c.speed);
      ASSERT_EQ(a.size(), b.size());
      const std::string what = std::string(equal ? "equal, " : "apart, ") + std::to_string(c.speed) + "x " +
                               std::to_string(c.semitones) + " st";
      const std::int64_t per_frame = equal ? 1 : 2;
      EXPECT_LE(zv_stretch_channel_frames(quick.s),
                per_frame * static_cast<std::int64_t>(5 * second - 3 * second / 2))
          << what;
      const auto lo = static_cast<std::size_t>(stretch_output_latency(quick.s));
      const auto at = [&](double input_seconds) {
        return lo + static_cast<std::size_t>(input_seconds * rate / c.speed);
      };
      for (std::size_t i = at(2.0); i < at(4.0) - 4096; ++i) ASSERT_EQ(a[2 * i], 0.0f) << what << " at " << i;
      const std::size_t onset = first_above(b, at(3.5), 0.01f);
      // A fresh instance shapes the attack a little otherwise than one that went on through the silence:
      // a few milliseconds. The two renditions' partials then beat at other phases: levels over 100 ms.
      EXPECT_NEAR(static_cast<double>(first_above(a, at(3.5), 0.01f)), static_cast<double>(onset), 240.0)
          << what;
      const std::size_t end = std::min(at(4.9), a.size() / 2);
      ASSERT_GT(end, onset + 960 + 4 * 4800) << what;
      EXPECT_GT(lowest_window_db(a, b, onset + 960, end, 4800), -1.0) << what;
      EXPECT_GT(lowest_window_db(b, a, onset + 960, end, 4800), -1.0) << what;
    }
  }
}

TEST(StretchC, RefusesWhatItCannotBuild) {
  EXPECT_EQ(stretch_new(0, 48000.0f), nullptr);
  EXPECT_EQ(stretch_new(2, 0.0f), nullptr);
  EXPECT_EQ(stretch_new(2, std::nanf("")), nullptr);
  stretch_free(nullptr);
}

#ifdef ZORVANE_TEST_HOOKS
// A processor that fails says so through every layer, instead of passing silence off as audio.
TEST(StretchC, FailuresAreReportedNotHiddenAsSilence) {
  struct Reset {
    ~Reset() { zv_stretch_fail_for_tests(ZvStretchTestFailure::None); }
  } reset;
  zv_stretch_fail_for_tests(ZvStretchTestFailure::RefuseNew);
  EXPECT_EQ(stretch_new(2, 48000.0f), nullptr);
  EXPECT_FALSE(Stretcher::create(2, 48000).has_value());

  zv_stretch_fail_for_tests(ZvStretchTestFailure::None);
  Stretcher st = made(2, 48000);
  const auto in = stereo_sine(440, 48000, 4096);
  std::vector<float> out(2 * 4096, 1.0f);
  EXPECT_TRUE(st.process(in, out));
  zv_stretch_fail_for_tests(ZvStretchTestFailure::FailCalls);
  std::fill(out.begin(), out.end(), 1.0f);
  EXPECT_FALSE(st.process(in, out));
  for (float x : out) ASSERT_EQ(x, 0.0f);  // the output is still written, never left stale
  EXPECT_FALSE(st.seek(in, 1.0));
  EXPECT_FALSE(st.reset());
  EXPECT_FALSE(st.set_pitch(3.0f));
  // A processor whose fault has passed works again.
  zv_stretch_fail_for_tests(ZvStretchTestFailure::None);
  EXPECT_TRUE(st.reset());
  EXPECT_TRUE(st.process(in, out));
}
#endif

TEST(StretcherDeathTest, ZeroChannelsStopsTheProgram) {
  EXPECT_DEATH((void)Stretcher::create(0, 48000), "assertion failed: channels > 0");
}

}  // namespace
}  // namespace zv::audio
