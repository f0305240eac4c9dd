#include "zorvane-audio/src/record/take_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "zorvane-audio/src/host/wav_file.h"
#include "zorvane-audio/src/record/tests/test_files.h"

namespace zv::audio {
namespace {
namespace fs = std::filesystem;
using namespace record_testing;

TEST(TakeHeader, BytesForMonoAndStereo) {
  const auto mono = take_header(1, 48000, 400);
  const uint8_t want_mono[68] = {
      'R', 'I',  'F', 'F',  0xCC, 0x01, 0,    0,    'W',  'A', 'V',  'E',  'f',  'm',  't',  ' ', 40,
      0,   0,    0,   0xFE, 0xFF, 1,    0,    0x80, 0xBB, 0,   0,    0x00, 0xEE, 0x02, 0,    4,   0,
      32,  0,    22,  0,    32,   0,    4,    0,    0,    0,   0x03, 0,    0,    0,    0,    0,   0x10,
      0,   0x80, 0,   0,    0xAA, 0,    0x38, 0x9B, 0x71, 'd', 'a',  't',  'a',  0x90, 0x01, 0,   0};
  EXPECT_EQ(0, std::memcmp(mono.data(), want_mono, 68));

  const auto stereo = take_header(2, 44100, 0);
  EXPECT_EQ(u32_at({stereo.begin(), stereo.end()}, 4), 60u);
  EXPECT_EQ(stereo[22], 2);
  EXPECT_EQ(u32_at({stereo.begin(), stereo.end()}, 24), 44100u);
  EXPECT_EQ(u32_at({stereo.begin(), stereo.end()}, 28), 44100u * 8);
  EXPECT_EQ(stereo[32], 8);
  EXPECT_EQ(u32_at({stereo.begin(), stereo.end()}, 40), 3u);
  EXPECT_EQ(u32_at({stereo.begin(), stereo.end()}, 64), 0u);
}

TEST(TakeFile, WritesTheChosenChannelsAndCompletesTheHeader) {
  const auto dir = fresh_dir("channels");
  // Three input channels: channel c of frame i holds i + c / 10.
  std::vector<float> in;
  for (int i = 0; i < 3000; ++i)
    for (int c = 0; c < 3; ++c) in.push_back(static_cast<float>(i) + c / 10.0f);

  auto t = TakeFile::create(dir / "a.wav", 48000, {2, 0});
  ASSERT_TRUE(t.ok()) << t.error().detail;
  ASSERT_TRUE(t->append(in, 3).ok());
  EXPECT_EQ(t->frames(), 3000u);
  auto done = t->finish();
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done, dir / "a.wav");

  const auto bytes = read_bytes(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 68u + 3000 * 8);
  EXPECT_EQ(u32_at(bytes, 4), 3000u * 8 + 60);
  EXPECT_EQ(u32_at(bytes, 64), 3000u * 8);
  auto wav = host::wav_read((dir / "a.wav").string());
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  EXPECT_EQ(wav->channels, 2);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(wav->samples[2 * i], static_cast<float>(i) + 2 / 10.0f);
    ASSERT_EQ(wav->samples[2 * i + 1], static_cast<float>(i));
  }
}

TEST(TakeFile, NeverReplacesAnExistingFile) {
  const auto dir = fresh_dir("exclusive");
  { std::ofstream(dir / "Voix - prise 1.wav") << "precious"; }
  { std::ofstream(dir / "Voix - prise 1 (2).wav") << "also"; }
  auto t = TakeFile::create(dir / "Voix - prise 1.wav", 48000, {0});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->path(), dir / "Voix - prise 1 (3).wav");
  ASSERT_TRUE(t->finish().ok());
  const auto kept = read_bytes(dir / "Voix - prise 1.wav");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
  EXPECT_EQ(read_bytes(dir / "Voix - prise 1 (3).wav").size(), 68u);
}

TEST(TakeFile, LeadingSilenceIsSparse) {
  const auto dir = fresh_dir("sparse");
  auto t = TakeFile::create(dir / "s.wav", 48000, {0, 1});
  ASSERT_TRUE(t.ok());
  const uint64_t silence = 48000ull * 600;  // ten minutes: 230 MB of zeros if written
  ASSERT_TRUE(t->add_leading_silence(silence).ok());
  const std::vector<float> one = {0.5f, -0.5f};
  ASSERT_TRUE(t->append(one, 2).ok());
  ASSERT_TRUE(t->finish().ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "s.wav").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 68 + (silence + 1) * 8);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20);
  std::ifstream in(dir / "s.wav", std::ios::binary);
  in.seekg(68 + static_cast<std::streamoff>(silence * 8) - 8);
  float tail[4];
  in.read(reinterpret_cast<char*>(tail), sizeof tail);
  EXPECT_EQ(tail[0], 0.0f);
  EXPECT_EQ(tail[1], 0.0f);
  EXPECT_EQ(tail[2], 0.5f);
  EXPECT_EQ(tail[3], -0.5f);
}

TEST(TakeFile, StopsAtTheSizeLimitWithACompleteFile) {
  const auto dir = fresh_dir("limit");
  auto t = TakeFile::create(dir / "big.wav", 48000, {0, 1});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->max_frames(), 536870899u);
  ASSERT_TRUE(t->add_leading_silence(536870890).ok());
  std::vector<float> in(2 * 20, 0.25f);
  auto r = t->append(in, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "export.tooLarge");
  EXPECT_EQ(r.error().detail, "536870910");
  EXPECT_EQ(t->frames(), 536870899u);
  ASSERT_TRUE(t->finish().ok());
  std::vector<uint8_t> head(68);
  std::ifstream(dir / "big.wav", std::ios::binary).read(reinterpret_cast<char*>(head.data()), 68);
  EXPECT_EQ(u32_at(head, 64), 4294967192u);
  EXPECT_EQ(u32_at(head, 4), 4294967252u);
  EXPECT_EQ(fs::file_size(dir / "big.wav"), 68u + 4294967192u);
  fs::remove(dir / "big.wav");
}

TEST(TakeFile, AWriteFailureLeavesAReadableFileOfEveryFrameWritten) {
  const auto dir = fresh_dir("fail");
  std::vector<float> in(20000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) / 20000.0f;
  uint64_t written = 0;
  {
    auto t = TakeFile::create(dir / "f.wav", 48000, {0});
    ASSERT_TRUE(t.ok());
    FileSizeLimit limit(68 + 4 * 10001 + 2);  // 10001 whole frames and half of the next
    auto r = t->append(in, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "record.writeFailed");
    EXPECT_FALSE(r.error().detail.empty());
    t->close_as_is();
    written = 10001;
  }
  auto wav = host::wav_read((dir / "f.wav").string());
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  ASSERT_EQ(wav->samples.size(), written);
  for (std::size_t i = 0; i < written; ++i) ASSERT_EQ(wav->samples[i], in[i]);
}

TEST(TakeFile, ADroppedWriterWithNothingRecordedLeavesNoFile) {
  const auto dir = fresh_dir("empty");
  {
    auto t = TakeFile::create(dir / "e.wav", 48000, {0});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t->add_leading_silence(480).ok());
  }
  EXPECT_FALSE(fs::exists(dir / "e.wav"));
  {
    auto t = TakeFile::create(dir / "k.wav", 48000, {0});
    ASSERT_TRUE(t.ok());
    const std::vector<float> one(7, 0.5f);
    ASSERT_TRUE(t->append(one, 1).ok());
  }
  auto wav = host::wav_read((dir / "k.wav").string());
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(wav->samples, std::vector<float>(7, 0.5f));
}

}  // namespace
}  // namespace zv::audio
