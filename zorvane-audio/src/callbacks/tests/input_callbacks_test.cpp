/*
 * Calls the recorder and microphone input callbacks directly with small hand-made buffers, then
 * drains the rings they filled and compares exact floats. The test thread is both producer and
 * consumer, so ring contents and counters are settled when each call returns. The recorder path
 * keeps interleaved samples and stamps each buffer, while the microphone path mixes every frame
 * down to one value.
 */
#include "zorvane-audio/src/callbacks/input_callbacks.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::audio {
namespace {

using host::SampleFormat;

// Empties the ring, so each later check in a test sees only what was pushed since.
std::vector<float> drain(SpscRing<float>& r) {
  std::vector<float> out(r.readable());
  r.pop_some(out.data(), out.size());
  return out;
}

// `stamps` and `samples` must be declared before `ctx`: members are initialised in declaration
// order, and `ctx` is built from both.
struct Recorder {
  explicit Recorder(uint32_t channels, std::size_t sample_room = 64, std::size_t stamp_room = 8)
      : stamps(std::make_shared<SpscRing<CaptureStamp>>(stamp_room)),
        samples(std::make_shared<SpscRing<float>>(sample_room)),
        ctx(nullptr, &latency, stamps, samples, channels) {}
  std::atomic<uint64_t> latency{0};
  std::shared_ptr<SpscRing<CaptureStamp>> stamps;
  std::shared_ptr<SpscRing<float>> samples;
  RecorderInputContext ctx;
};

TEST(RecorderInput, ConvertsQueuesAndStampsEachBuffer) {
  Recorder rec(2);
  const int16_t a[4] = {-32768, 16384, 0, 8192};
  // The timing holds the callback instant, then the capture instant: 5 ms - 3 ms is stored as 2000
  // microseconds.
  recorder_input_run(rec.ctx, a, 4, SampleFormat::I16, {5'000'000, 3'000'000});
  EXPECT_EQ(rec.latency.load(), 2000u);
  const uint16_t b[2] = {0, 32768};
  recorder_input_run(rec.ctx, b, 2, SampleFormat::U16, {6'000'000, 7'000'000});
  EXPECT_EQ(rec.latency.load(), 0u);  // capture after callback: no latency
  // Four samples and then two, over two channels, make 2 + 1 frames, which is why the second stamp
  // below starts at frame 2.
  EXPECT_EQ(rec.ctx.frames_captured, 3u);

  EXPECT_EQ(drain(*rec.samples), (std::vector<float>{-1.0f, 0.5f, 0.0f, 0.25f, -1.0f, 0.0f}));
  CaptureStamp s;
  ASSERT_TRUE(rec.stamps->pop(s));
  EXPECT_EQ(s.frame, 0u);
  EXPECT_EQ(s.instant_ns, 3'000'000u);
  ASSERT_TRUE(rec.stamps->pop(s));
  EXPECT_EQ(s.frame, 2u);
  EXPECT_EQ(s.instant_ns, 7'000'000u);
}

TEST(RecorderInput, FormatsToFloat) {
  Recorder rec(1);
  // I24 travels in the low 24 bits of a 32-bit word: 0xAB400000 keeps 0x400000 = 4194304, and
  // 4194304 / 8388608 = 0.5.
  const int32_t words[3] = {-8388608, 4194304, static_cast<int32_t>(0xAB400000u)};  // junk in the top byte
  recorder_input_run(rec.ctx, words, 3, SampleFormat::I24, {});
  const int32_t i32[2] = {-2147483647 - 1, 1073741824};
  recorder_input_run(rec.ctx, i32, 2, SampleFormat::I32, {});
  // Floats pass through unclamped, so -2.0 must come out as it went in.
  const float f[2] = {0.125f, -2.0f};
  recorder_input_run(rec.ctx, f, 2, SampleFormat::F32, {});
  EXPECT_EQ(drain(*rec.samples), (std::vector<float>{-1.0f, 0.5f, 0.5f, -1.0f, 0.5f, 0.125f, -2.0f}));
}

TEST(RecorderInput, AFullRingDropsTheWholeBufferButFramesStillAdvance) {
  Recorder rec(2, /*sample_room=*/10, /*stamp_room=*/2);
  const float buf[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  recorder_input_run(rec.ctx, buf, 8, SampleFormat::F32, {0, 1});
  recorder_input_run(rec.ctx, buf, 8, SampleFormat::F32, {0, 2});  // 2 free: nothing of it is pushed
  EXPECT_EQ(rec.samples->readable(), 8u);
  EXPECT_EQ(rec.ctx.frames_captured, 8u);
  // Two samples are one frame, so the count goes 4, 8, 9. The two earlier buffers already hold
  // both stamp places.
  recorder_input_run(rec.ctx, buf, 2, SampleFormat::F32, {0, 3});  // fits; its stamp does not
  EXPECT_EQ(rec.samples->readable(), 10u);
  EXPECT_EQ(rec.ctx.frames_captured, 9u);
  CaptureStamp s;
  ASSERT_TRUE(rec.stamps->pop(s));
  EXPECT_EQ(s.frame, 0u);
  ASSERT_TRUE(rec.stamps->pop(s));
  EXPECT_EQ(s.frame, 4u);  // the dropped buffer's stamp tells what went missing
  EXPECT_FALSE(rec.stamps->pop(s));
}

// Zero channels must not become a divisor; the count is divided by 1 instead.
TEST(RecorderInput, ADeviceReportingNoChannelsCountsOneFramePerSample) {
  Recorder rec(0);
  const int16_t a[6] = {};
  recorder_input_run(rec.ctx, a, 6, SampleFormat::I16, {});
  EXPECT_EQ(rec.ctx.frames_captured, 6u);
}

TEST(MicInput, MixesEachFrameDownAndDropsSingleValuesWhenFull) {
  auto ring = std::make_shared<SpscRing<float>>(3);
  MicInputContext ctx(ring, 2);
  // The averages are (1 + 0) / 2 = 0.5 and (-0.5 - 0.25) / 2 = -0.375. The short last group is
  // divided by its own length, giving 0.75 and not 0.375.
  const float a[5] = {1.0f, 0.0f, -0.5f, -0.25f, 0.75f};  // the last group holds one sample
  mic_input_run(ctx, a, 5, SampleFormat::F32);
  EXPECT_EQ(drain(*ring), (std::vector<float>{0.5f, -0.375f, 0.75f}));

  // The frames average to 0.5, 0, -0.5 and 0.25. Only the last is lost, where the recorder would
  // have dropped the whole buffer.
  const int16_t b[8] = {16384, 16384, 0, 0, -32768, 0, 8192, 8192};
  mic_input_run(ctx, b, 8, SampleFormat::I16);  // four values, room for three
  EXPECT_EQ(drain(*ring), (std::vector<float>{0.5f, 0.0f, -0.5f}));

  MicInputContext none(ring, 0);
  EXPECT_EQ(none.channels, 1u);
  const uint16_t c[2] = {0, 32768};
  mic_input_run(none, c, 2, SampleFormat::U16);
  EXPECT_EQ(drain(*ring), (std::vector<float>{-1.0f, 0.0f}));
}

TEST(InputCallbacks, OnlyTheFiveEngineFormatsGetACallback) {
  auto ring = std::make_shared<SpscRing<float>>(4);
  auto mic = std::make_shared<MicInputContext>(ring, 1);
  EXPECT_FALSE(make_mic_input_callback(mic, SampleFormat::U8).has_value());
  EXPECT_TRUE(make_mic_input_callback(mic, SampleFormat::I24).has_value());
  // Both leading pointers are null, so the call below also shows that the callback runs without a
  // latency target.
  auto rec = std::make_shared<RecorderInputContext>(nullptr, nullptr,
                                                    std::make_shared<SpscRing<CaptureStamp>>(2), ring, 1);
  EXPECT_FALSE(make_recorder_input_callback(rec, SampleFormat::F64).has_value());
  auto cb = make_recorder_input_callback(rec, SampleFormat::I32);
  ASSERT_TRUE(cb.has_value());
  const int32_t v[1] = {1073741824};
  (*cb)(v, 1, SampleFormat::I32, {});
  EXPECT_EQ(drain(*ring), std::vector<float>{0.5f});
}

}  // namespace
}  // namespace zv::audio
