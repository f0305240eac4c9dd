/*
 * Checks the WAV writer and reader against each other and against the bytes on disk. Files are
 * read back while the sink is still open, since its header has to be right after each append. The
 * reader also gets a file made by sox and inputs it must refuse.
 */
#include "zorvane-audio/src/host/wav_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "zorvane-audio/src/host/tests/test_files.h"

namespace zv::audio::host {
namespace {

// Little-endian, as WAV sizes are. The top byte is widened to unsigned first, because as an int a
// value of 0x80 or more would be shifted into the sign bit.
uint32_t u32_at(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(WavSink, HeaderIsValidAfterEveryAppend) {
  testing::TempDir dir;
  const std::string path = dir.file("o.wav");
  auto sink = WavSink::create(path, 44100, 2, SampleFormat::I16);
  ASSERT_TRUE(sink.ok()) << sink.error().message;
  const int16_t a[4] = {1, -2, 3, -4};
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(sink->append(a, 4));
    const auto bytes = testing::read_bytes(path);  // read while the sink is still open
    // Each round adds four 16-bit samples, 8 bytes, behind a 44-byte header. After round 2 the
    // file has 60 bytes, the size at offset 4 says 52 (all but the first 8) and the data size at
    // offset 40 says 16.
    ASSERT_EQ(bytes.size(), 44u + 8u * round);
    EXPECT_EQ(u32_at(bytes, 4), 36u + 8u * round);
    EXPECT_EQ(u32_at(bytes, 40), 8u * round);
    auto back = wav_read(path);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back->samples.size(), 4u * round);
  }
  auto back = wav_read(path);
  EXPECT_EQ(back->rate, 44100u);
  EXPECT_EQ(back->channels, 2u);
  EXPECT_EQ(back->samples[1], -2.0f / 32768.0f);
}

TEST(WavSink, PacksTwentyFourBitWordsAndRoundTrips) {
  testing::TempDir dir;
  const std::string path = dir.file("o.wav");
  auto sink = WavSink::create(path, 48000, 1, SampleFormat::I24);
  ASSERT_TRUE(sink.ok());
  // Words as a device holds them: the sample sign-extended; 5000 of them crosses the packing chunk.
  std::vector<int32_t> words(5000);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<int32_t>(i * 3371) % 8388608 - 4194304;
  // The two extremes of 24 bits, whose bytes are checked below: 8388607 is stored as FF FF 7F and
  // -8388608 as 00 00 80.
  words[0] = 8388607;
  words[1] = -8388608;
  ASSERT_TRUE(sink->append(words.data(), words.size()));
  const auto bytes = testing::read_bytes(path);
  ASSERT_EQ(bytes.size(), 44u + 3u * words.size());
  EXPECT_EQ(bytes[34], 24);  // bits per sample
  EXPECT_EQ(bytes[44], 0xFF);
  EXPECT_EQ(bytes[46], 0x7F);
  EXPECT_EQ(bytes[47], 0x00);
  EXPECT_EQ(bytes[49], 0x80);
  auto back = wav_read(path);
  ASSERT_TRUE(back.ok());
  for (std::size_t i = 0; i < words.size(); ++i) ASSERT_EQ(back->samples[i], words[i] / 8388608.0f) << i;
}

TEST(WavRead, ReadsExtensibleFilesFromSox) {
  testing::TempDir dir;
  const std::string path = dir.file("s.wav");
  const std::string cmd = "sox -n -r 22050 -c 3 -b 24 " + path + " synth 0.1 sine 440 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "sox is not installed";
  auto w = wav_read(path);
  ASSERT_TRUE(w.ok()) << w.error().message;
  EXPECT_EQ(w->rate, 22050u);
  EXPECT_EQ(w->channels, 3u);
  // A tenth of a second at 22050 Hz is 2205 frames of 3 samples.
  EXPECT_EQ(w->samples.size(), 2205u * 3);
}

TEST(WavRead, RefusesWhatIsNotAWav) {
  testing::TempDir dir;
  EXPECT_FALSE(wav_read(dir.file("none.wav")).ok());
  testing::write_text(dir.file("t.wav"), "RIFF\x04\0\0\0WAVEjunk");
  EXPECT_FALSE(wav_read(dir.file("t.wav")).ok());
  testing::write_text(dir.file("u.txt"), "hello, this is not audio at all");
  EXPECT_FALSE(wav_read(dir.file("u.txt")).ok());
}

}  // namespace
}  // namespace zv::audio::host
