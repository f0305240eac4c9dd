// The export's forward pass over generated audio handed out in blocks: how far it decodes and how
// much it keeps, the order it cuts in, and the samples of each shaped loop and one-shot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/src/loops/export_pass.h"
#include "app/src/loops/tests/loops_test_files.h"
#include "zorvane-dsp/src/loops/slice.h"

namespace zv {
namespace {

constexpr std::uint32_t kPassRate = 8000;
constexpr std::size_t kBlock = 1000;  // frames a read hands out

std::vector<float> noise(double seconds, float level = 0.5f) {
  return loops_test::noise(seconds, kPassRate, level, 2463534242u);
}

struct PassRun {
  std::vector<std::pair<std::string, std::vector<float>>> shaped;
  std::vector<std::string> outside;
  std::vector<double> progress;
  std::size_t frames_read = 0;
  std::size_t most_buffered = 0;  // frames held by the pass after a block
  AppResult<void> result = Ok{};
};

PassRun pass(const std::vector<float>& audio, const LoopExportOptions& o, bool state_total = true,
             std::size_t fail_after_blocks = SIZE_MAX, int cancel_after_blocks = -1) {
  PassRun run;
  std::size_t pos = 0, blocks_read = 0;
  ExportBlocks blocks;
  blocks.rate = kPassRate;
  if (state_total) blocks.total = audio.size() / 2;
  blocks.read = [&](std::vector<float>& out) -> AppResult<bool> {
    if (blocks_read++ == fail_after_blocks) return zv::Err{app_error_new("audio.decodeFailed", "paquet")};
    if (pos >= audio.size()) return false;
    const std::size_t n = std::min(kBlock * 2, audio.size() - pos);
    out.insert(out.end(), audio.begin() + static_cast<std::ptrdiff_t>(pos),
               audio.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    run.frames_read += n / 2;
    return true;
  };
  int checkpoints = 0;
  ExportSink sink;
  sink.checkpoint = [&]() -> AppResult<void> {
    if (++checkpoints == cancel_after_blocks) return zv::Err{app_error_new("jobs.cancelled")};
    return Ok{};
  };
  sink.progress = [&](double f) { run.progress.push_back(f); };
  sink.held = [&](std::uint64_t frames) {
    run.most_buffered = std::max<std::size_t>(run.most_buffered, frames);
  };
  sink.outside = [&](const LoopSlice& s) { run.outside.push_back(s.name); };
  sink.shaped = [&](const LoopSlice& s, std::vector<float>& samples) -> AppResult<void> {
    run.shaped.emplace_back(s.name, samples);
    return Ok{};
  };
  run.result = loops_export_pass(o, blocks, sink);
  return run;
}

LoopExportOptions options(SliceKind kind, std::vector<LoopSlice> slices, float fade_ms = 0.0f) {
  LoopExportOptions o;
  o.kind = kind;
  o.slices = std::move(slices);
  o.fade_ms = fade_ms;
  o.dest = "/";
  return o;
}

double gain(std::size_t i, std::size_t n) {
  return 0.5 - 0.5 * std::cos((static_cast<double>(i) + 0.5) * std::numbers::pi / static_cast<double>(n));
}

TEST(ExportPass, DecodesOnlyToOneSecondPastTheLastEndAndKeepsLittle) {
  const auto audio = noise(60);
  // Out of order on purpose; the last end is at 11 s.
  const PassRun run = pass(audio, options(SliceKind::Loop, {{10, 11, "c"}, {1, 2, "a"}, {5, 6.5, "b"}}));
  ASSERT_TRUE(run.result.ok());
  // Enough to hold 12 s, in whole blocks, and not one block more.
  EXPECT_EQ(run.frames_read, 12 * kPassRate);
  // The longest slice (1.5 s) plus the second after it, the margin and one block.
  EXPECT_LE(run.most_buffered, static_cast<std::size_t>((1.5 + 1.0 + 0.03) * kPassRate) + kBlock);
  EXPECT_GE(run.most_buffered, static_cast<std::size_t>(2.5 * kPassRate));
  ASSERT_EQ(run.shaped.size(), 3u);
  EXPECT_EQ(run.shaped[0].first, "a");
  EXPECT_EQ(run.shaped[1].first, "b");
  EXPECT_EQ(run.shaped[2].first, "c");
  ASSERT_FALSE(run.progress.empty());
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
  EXPECT_DOUBLE_EQ(run.progress.back(), 12.0 / 60.0);
  EXPECT_TRUE(pass(audio, options(SliceKind::Loop, {{1, 2, "a"}}), false).progress.empty());
}

TEST(ExportPass, PlainLoopIsTheSourceAndItsTailBlendsIntoItsStart) {
  const auto audio = noise(6);
  const std::size_t s = 1 * kPassRate, e = 3 * kPassRate;
  const PassRun plain = pass(audio, options(SliceKind::Loop, {{1.0, 3.0, "x"}}));
  ASSERT_EQ(plain.shaped.size(), 1u);
  EXPECT_EQ(plain.shaped[0].second, std::vector<float>(audio.begin() + 2 * s, audio.begin() + 2 * e));

  // 10 ms at 8 kHz: 80 frames of the audio after the end are blended into the first 80.
  const PassRun faded = pass(audio, options(SliceKind::Loop, {{1.0, 3.0, "x"}}, 10.0f));
  ASSERT_EQ(faded.shaped.size(), 1u);
  const auto& out = faded.shaped[0].second;
  ASSERT_EQ(out.size(), 2 * (e - s));
  for (std::size_t j = 0; j < e - s; ++j) {
    for (std::size_t c = 0; c < 2; ++c) {
      const float want =
          j < 80 ? static_cast<float>(static_cast<double>(audio[2 * (e + j) + c]) * (1 - gain(j, 80)) +
                                      static_cast<double>(audio[2 * (s + j) + c]) * gain(j, 80))
                 : audio[2 * (s + j) + c];
      ASSERT_EQ(out[2 * j + c], want) << "frame " << j;
    }
  }

  // At the very end of the audio the tail is silence: the loop fades in from it.
  const PassRun last = pass(audio, options(SliceKind::Loop, {{5.0, 6.0, "y"}}, 10.0f));
  const auto& end_out = last.shaped.at(0).second;
  ASSERT_EQ(end_out.size(), 2u * kPassRate);
  EXPECT_EQ(end_out[0], static_cast<float>(static_cast<double>(audio[2 * 5 * kPassRate]) * gain(0, 80)));
  EXPECT_EQ(end_out[2 * 80], audio[2 * (5 * kPassRate + 80)]);
}

TEST(ExportPass, SlicesPastTheAudio) {
  const auto audio = noise(2);
  const PassRun run =
      pass(audio, options(SliceKind::Loop, {{1.5, 2.5, "across"}, {2.0, 3.0, "after"}, {9, 10, "far"}}));
  ASSERT_TRUE(run.result.ok());
  EXPECT_EQ(run.outside, (std::vector<std::string>{"after", "far"}));
  ASSERT_EQ(run.shaped.size(), 1u);  // cut at the end of the audio, without a warning
  EXPECT_EQ(run.shaped[0].second, std::vector<float>(audio.begin() + 2 * 12000, audio.end()));
}

TEST(ExportPass, TempoChangeStretchesLoopsOnly) {
  const auto audio = noise(6);
  auto loop = options(SliceKind::Loop, {{1.0, 3.0, "x"}}, 5.0f);
  loop.source_bpm = 100.0;
  loop.target_bpm = 200.0;
  const PassRun faster = pass(audio, loop);
  ASSERT_TRUE(faster.result.ok()) << apperror_display(faster.result.error());
  EXPECT_EQ(faster.shaped.at(0).second.size(), 2u * kPassRate);  // 2 s at twice the tempo
  loop.target_bpm = 75.0;
  EXPECT_EQ(pass(audio, loop).shaped.at(0).second.size(), 2u * (2 * kPassRate * 4 / 3));

  // Below a millionth of a BPM apart is no change at all.
  loop.source_bpm = 120.0;
  loop.target_bpm = 120.0000005;
  EXPECT_EQ(export_shape(loop, kPassRate).stretch, false);
  EXPECT_EQ(pass(audio, loop).shaped.at(0).second.size(), 2u * 2 * kPassRate);

  auto shot = options(SliceKind::Shot, {{1.0, 1.5, "s"}});
  shot.source_bpm = 100.0;
  shot.target_bpm = 250.0;
  const PassRun shots = pass(audio, shot);
  ASSERT_EQ(shots.shaped.size(), 1u);
  EXPECT_GE(shots.shaped[0].second.size(), 2u * (kPassRate / 2 - kPassRate * 15 / 1000));
}

TEST(ExportPass, ShotStartsOnItsAttackWithShortFades) {
  // Silence with one decaying hit at 1.000 s; the slice starts 10 ms early.
  std::vector<float> audio(2 * 3 * kPassRate, 0.0f);
  for (std::size_t i = 0; i < 400; ++i)
    audio[2 * (kPassRate + i)] = audio[2 * (kPassRate + i) + 1] =
        0.8f * std::exp(-static_cast<float>(i) / 50.0f);
  const std::size_t end = 3 * kPassRate / 2;
  const PassRun run = pass(audio, options(SliceKind::Shot, {{0.99, 1.5, "hit"}}, 20.0f));
  ASSERT_EQ(run.shaped.size(), 1u);
  const auto& out = run.shaped[0].second;
  const auto first =
      static_cast<std::size_t>(std::find_if(out.begin(), out.end(), [](float x) { return x != 0.0f; }) -
                               out.begin()) /
      2;
  EXPECT_LT(first, 2u * kPassRate / 1000) << "the hit within 2 ms of the file's start";
  EXPECT_EQ(out.size() / 2, end - (kPassRate - first)) << "from the attack to the slice's end";

  // On noise both fades show: 16 frames in, 20 ms (160 frames) out, the last frame the quietest.
  const auto src = noise(3);
  const PassRun fades = pass(src, options(SliceKind::Shot, {{1.0, 1.5, "n"}}, 20.0f));
  const auto& n = fades.shaped.at(0).second;
  const std::size_t len = n.size() / 2, start = end - len;
  EXPECT_LE(start, kPassRate + kPassRate * 15 / 1000);  // the snap looks 25 ms back and 15 ms on
  EXPECT_GE(start + kPassRate * 25 / 1000, kPassRate);
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t from_end = len - 1 - i;
    const double g = (i < 16 ? gain(i, 16) : 1.0) * (from_end < 160 ? gain(from_end, 160) : 1.0);
    for (std::size_t c = 0; c < 2; ++c)
      ASSERT_NEAR(n[2 * i + c], src[2 * (start + i) + c] * g, 1e-7) << "frame " << i;
  }
  EXPECT_EQ(n[2 * 16], src[2 * (start + 16)]);  // untouched between the fades
  EXPECT_LT(std::fabs(n[2 * (len - 1)]), std::fabs(src[2 * (end - 1)]) * 0.001 + 1e-9);

  // With no fade-out asked, only the fade-in.
  const PassRun bare = pass(src, options(SliceKind::Shot, {{1.0, 1.5, "n"}}, 0.0f));
  const auto& b = bare.shaped.at(0).second;
  EXPECT_EQ(b.back(), src[2 * end - 1]);
}

TEST(ExportPass, NormaliseToTheFixedPeakButNotSilence) {
  auto audio = noise(3, 0.1f);
  std::fill(audio.begin() + 2 * 2 * kPassRate, audio.end(), 0.0f);
  auto o = options(SliceKind::Loop, {{0.5, 1.5, "loud"}, {2.1, 2.9, "silent"}});
  o.normalize = true;
  const PassRun run = pass(audio, o);
  ASSERT_EQ(run.shaped.size(), 2u);
  float peak = 0.0f;
  for (float x : run.shaped[0].second) peak = std::max(peak, std::fabs(x));
  EXPECT_NEAR(peak, dsp::kLoopExportPeak, 1e-7);
  for (float x : run.shaped[1].second) ASSERT_EQ(x, 0.0f);
}

TEST(ExportPass, DecoderAndCheckpointFailuresEndIt) {
  const auto audio = noise(10);
  const auto o = options(SliceKind::Loop, {{1, 2, "a"}, {6, 7, "b"}});
  const PassRun failed = pass(audio, o, true, 30);
  ASSERT_FALSE(failed.result.ok());
  EXPECT_EQ(failed.result.error(), app_error_new("audio.decodeFailed", "paquet"));
  EXPECT_EQ(failed.shaped.size(), 1u);  // the slice cut before the failure was handed over

  const PassRun cancelled = pass(audio, o, true, SIZE_MAX, 3);
  ASSERT_FALSE(cancelled.result.ok());
  EXPECT_EQ(cancelled.result.error().code, "jobs.cancelled");
  EXPECT_TRUE(cancelled.shaped.empty());
  EXPECT_EQ(cancelled.frames_read, 3 * kBlock);
}

}  // namespace
}  // namespace zv
