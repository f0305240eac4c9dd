/*
 * Pins the bytes of exported WAV files: the headers, the encoding of single samples and of blocks,
 * and complete in-memory files. Headers are compared with literal bytes or with ones assembled by
 * a small builder, and the samples with hand-worked codes. The 16-bit cases depend on the dither
 * state, which starts at a fixed seed and is passed by reference from sample to sample, so
 * changing the seed, the number of generator steps or the sample order changes the expected
 * values.
 */
#include "zorvane-audio/src/render/wav_export.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace zv::audio {
namespace {

// A header spelled out field by field from the published layout, independent of the code under test.
struct Golden {
  std::vector<uint8_t> b;
  // Takes exactly four characters and leaves out the string's terminator, so a shorter tag must be
  // padded, as "fmt " is.
  Golden& tag(const char* t) {
    b.insert(b.end(), t, t + 4);
    return *this;
  }
  Golden& u16(uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
    return *this;
  }
  // Lowest byte first whatever the host's byte order: 48000 is 0xBB80 and gives 80 BB 00 00.
  Golden& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Golden& raw(std::initializer_list<uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
};

TEST(WavHeader, PlainPcm16MatchesTheDocumentedBytes) {
  // The RIFF size leaves out the first 8 bytes of the file, so with no data it is 44 - 8 = 36, or
  // 0x24. The byte rate is 44100 x 4 = 176400, or 0x2B110.
  const std::vector<uint8_t> expected = {0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56,
                                         0x45, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                         0x02, 0x00, 0x44, 0xac, 0x00, 0x00, 0x10, 0xb1, 0x02, 0x00, 0x04,
                                         0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(wav_header_stereo(44100, ExportFormat::Pcm16, 0), expected);

  Golden g;
  g.tag("RIFF").u32(1000 + 36).tag("WAVE").tag("fmt ").u32(16).u16(1).u16(2).u32(48000).u32(192000);
  g.u16(4).u16(16).tag("data").u32(1000);
  EXPECT_EQ(wav_header_stereo(48000, ExportFormat::Pcm16, 1000), g.b);
}

TEST(WavHeader, ExtensibleLayoutsForPcm24AndFloat) {
  // The sub-format field is 16 bytes: a 4-byte code, 1 for PCM or 3 for float, then these 12
  // bytes, which are the same for both.
  const std::initializer_list<uint8_t> tail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                               0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  struct Case {
    ExportFormat f;
    uint32_t rate, data, byte_rate;
    uint16_t align, bits;
    uint32_t sub;
  };
  for (const Case c : {Case{ExportFormat::Pcm24, 48000, 2880000, 288000, 6, 24, 1},
                       Case{ExportFormat::Float32, 48000, 0, 384000, 8, 32, 3},
                       Case{ExportFormat::Float32, 44100, 4294967227u, 352800, 8, 32, 3}}) {
    Golden g;
    // 60 is the 68-byte header less the first 8 bytes. The format chunk of 40 bytes is 16 basic
    // ones, a 2-byte extension size and 22 of extension: 2 for the valid bits, 4 for the channel
    // mask and 16 for the sub-format. The largest case gives 4294967227 + 60 = 4294967287, which
    // still fits in 32 bits.
    g.tag("RIFF").u32(c.data + 60).tag("WAVE").tag("fmt ").u32(40).u16(0xFFFE).u16(2).u32(c.rate);
    g.u32(c.byte_rate).u16(c.align).u16(c.bits).u16(22).u16(c.bits).u32(3).u32(c.sub).raw(tail);
    g.tag("data").u32(c.data);
    const auto h = wav_header_stereo(c.rate, c.f, c.data);
    ASSERT_EQ(h.size(), 68u);
    EXPECT_EQ(h, g.b) << export_format_name(c.f) << " at " << c.rate;
  }
  // The take layout: one channel gets the front-centre mask and its own block align.
  const auto mono = wav_header(48000, 1, ExportFormat::Float32, 0);
  // The channel mask starts at byte 40: 12 for the RIFF part, 8 for the chunk head, 16 basic
  // bytes, then two 2-byte fields.
  EXPECT_EQ(mono[40], 4);
  EXPECT_EQ(mono[32], 4);  // block align
  EXPECT_EQ(mono[28] | (mono[29] << 8) | (mono[30] << 16), 192000);
}

TEST(ExportFormatNames, RoundTripAndRefuseOthers) {
  for (auto f : {ExportFormat::Pcm16, ExportFormat::Pcm24, ExportFormat::Float32})
    EXPECT_EQ(export_format_from_name(export_format_name(f)), f);
  EXPECT_FALSE(export_format_from_name("PCM16"));
  EXPECT_FALSE(export_format_from_name("wav"));
  EXPECT_EQ(export_bytes_per_sample(ExportFormat::Pcm24), 3u);
}

// Encodes the values as one run, with a single dither state going through all of them, so a result
// depends on its position as well as its value. Copying the bytes into int16_t relies on a
// little-endian host.
std::vector<int16_t> pcm16_of(const std::vector<float>& xs, uint32_t seed = kDitherSeed) {
  std::vector<uint8_t> bytes;
  uint32_t s = seed;
  for (float x : xs) encode_sample(ExportFormat::Pcm16, x, s, bytes);
  std::vector<int16_t> out(xs.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(EncodeSample, Pcm16FollowsTheDitherFormula) {
  // The two zeros come out as 0 and -1 because the generator has moved on between them.
  EXPECT_EQ(pcm16_of({0, 0, 0.5f, -0.5f, 1, -1}),
            (std::vector<int16_t>{0, -1, 16384, -16383, 32767, -32767}));

  // A NaN gives 0 and still takes its two generator steps: what follows is unchanged.
  const auto with_nan = pcm16_of({std::numeric_limits<float>::quiet_NaN(), 0, 0.5f});
  const auto plain = pcm16_of({0, 0, 0.5f});
  EXPECT_EQ(with_nan[0], 0);
  EXPECT_EQ(with_nan[1], plain[1]);
  EXPECT_EQ(with_nan[2], plain[2]);
}

TEST(EncodeSample, Pcm16DitherStaysWithinOneStep) {
  std::set<int> at_zero, at_one, at_minus_one;
  for (int i = 0; i < 4000; ++i) {
    std::vector<float> xs = {0.0f, 1.0f, -1.0f, 2.0f};
    // Distinct generator states, reached by running the generator ahead.
    const auto v = pcm16_of(xs, kDitherSeed + 7919u * static_cast<uint32_t>(i));
    at_zero.insert(v[0]);
    at_one.insert(v[1]);
    at_minus_one.insert(v[2]);
    EXPECT_LE(v[3], 32767);
  }
  // An exact set: the dither must move silence one step both ways, and never two.
  EXPECT_EQ(at_zero, (std::set<int>{-1, 0, 1}));
  EXPECT_EQ(*at_one.rbegin(), 32767);
  EXPECT_GE(*at_one.begin(), 32766);
  EXPECT_GE(*at_minus_one.begin(), -32768);
  EXPECT_LE(*at_minus_one.rbegin(), -32766);
}

TEST(EncodeSample, Pcm24RoundsAndClamps) {
  struct Case {
    float x;
    std::vector<uint8_t> bytes;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Full scale is 8388607 on both sides, so -1 is 0x800001 and the code 0x800000 does not occur.
  // The sample -1/8388607 is one step below zero, or FF FF FF.
  for (const Case& c :
       {Case{1.0f, {0xFF, 0xFF, 0x7F}}, Case{-1.0f, {0x01, 0x00, 0x80}}, Case{0.5f, {0x00, 0x00, 0x40}},
        Case{1.5f, {0xFF, 0xFF, 0x7F}}, Case{-7.0f, {0x01, 0x00, 0x80}}, Case{0.0f, {0, 0, 0}},
        Case{nan, {0, 0, 0}}, Case{-1.0f / 8388607.0f, {0xFF, 0xFF, 0xFF}},
        Case{std::numeric_limits<float>::infinity(), {0xFF, 0xFF, 0x7F}}}) {
    std::vector<uint8_t> out;
    uint32_t s = kDitherSeed;
    encode_sample(ExportFormat::Pcm24, c.x, s, out);
    EXPECT_EQ(out, c.bytes) << c.x;
    EXPECT_EQ(s, kDitherSeed) << "no dither in 24-bit";
  }
}

TEST(EncodeSample, Float32ClampsAndWritesNanAsZero) {
  struct Case {
    float x, written;
  };
  for (const Case& c : {Case{1.0001f, 1.0f}, Case{-3.0f, -1.0f}, Case{0.25f, 0.25f},
                        Case{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                        Case{-std::numeric_limits<float>::infinity(), -1.0f}}) {
    std::vector<uint8_t> out;
    uint32_t s = kDitherSeed;
    encode_sample(ExportFormat::Float32, c.x, s, out);
    ASSERT_EQ(out.size(), 4u);
    // The top byte is widened to unsigned first, since shifting a promoted int by 24 could reach
    // its sign bit. The value 1.0 is 0x3F800000, stored as 00 00 80 3F.
    uint32_t bits = out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t{out[3]} << 24);
    EXPECT_EQ(std::bit_cast<float>(bits), c.written) << c.x;
  }
}

TEST(EncodeSamples, BlockEncoderMatchesOneByOne) {
  std::vector<float> xs;
  // The amplitude of 1.2 makes some samples clamp. With the NaN there are 1002, which is 250
  // groups of four and two left over, so an encoder working in fours also runs its remainder.
  for (int i = 0; i < 1001; ++i) xs.push_back(std::sin(0.37f * i) * 1.2f);
  xs.push_back(std::numeric_limits<float>::quiet_NaN());
  for (auto f : {ExportFormat::Pcm16, ExportFormat::Pcm24, ExportFormat::Float32}) {
    std::vector<uint8_t> one;
    uint32_t s1 = kDitherSeed;
    for (float x : xs) encode_sample(f, x, s1, one);
    std::vector<uint8_t> block(xs.size() * export_bytes_per_sample(f));
    uint32_t s2 = kDitherSeed;
    encode_samples(f, xs, s2, block.data());
    EXPECT_EQ(block, one) << export_format_name(f);
    // The state must match too, because a caller encoding a stream in blocks hands it on to the
    // next call.
    EXPECT_EQ(s1, s2);
  }
}

TEST(WavBytesStereo, WholeFileImages) {
  const auto empty = wav_bytes_stereo(44100, ExportFormat::Pcm16, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, wav_header_stereo(44100, ExportFormat::Pcm16, 0));

  const std::vector<float> xs = {0, 0, 0.5f, -0.5f, 1, -1};
  const auto a = wav_bytes_stereo(44100, ExportFormat::Pcm16, xs);
  const auto b = wav_bytes_stereo(44100, ExportFormat::Pcm16, xs);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b) << "the dither restarts for every file";
  ASSERT_EQ(a->size(), 44u + 12u);
  EXPECT_EQ(std::vector<uint8_t>(a->begin(), a->begin() + 44),
            wav_header_stereo(44100, ExportFormat::Pcm16, 12));
  std::vector<int16_t> v(6);
  std::memcpy(v.data(), a->data() + 44, 12);
  EXPECT_EQ(v, (std::vector<int16_t>{0, -1, 16384, -16383, 32767, -32767}));

  const auto f = wav_bytes_stereo(48000, ExportFormat::Float32, xs);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 68u + 24u);
}

TEST(WavBytesStereo, RefusesDataPastTheLimit) {
  // Address space only: the refusal must come before any sample is read.
  const std::size_t samples = kWavBytesLimit / 4 + 1;
  // A PROT_NONE mapping faults on any access, so reading even one sample would end the test. The
  // size is 1073741799 floats, or 4294967196 bytes, 2 past the limit.
  void* p =
      ::mmap(nullptr, samples * sizeof(float), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_FALSE(wav_bytes_stereo(48000, ExportFormat::Float32,
                                std::span<const float>(static_cast<const float*>(p), samples)));
  ::munmap(p, samples * sizeof(float));
}

}  // namespace
}  // namespace zv::audio
