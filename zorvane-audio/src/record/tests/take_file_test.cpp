/*
 * Exercises the writer of recorded takes and the repair of takes left behind, by reading the
 * resulting files back as raw bytes, through host::wav_read, and with sox and ffprobe. The
 * expected headers come from two builders here that never call the writer, so a wrong field shows
 * up as a byte difference. A test opens a take with create, may add leading silence before the
 * first append, and then ends it by finish, by close_as_is or by dropping the writer; each ending
 * has its own rules for what stays on disk. Each test that touches the disk works in its own
 * folder from fresh_dir.
 */
#include "zorvane-audio/src/record/take_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "zorvane-audio/src/host/wav_file.h"
#include "zorvane-audio/src/record/tests/test_files.h"

namespace zv::audio {
namespace {
namespace fs = std::filesystem;
using namespace record_testing;

// The IEEE float sub-format identifier, as an extensible header stores it.
constexpr uint8_t kFloatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

// Little-endian header fields, appended in order.
struct Fields {
  std::vector<uint8_t> bytes;
  Fields& text(const char* t) {
    // Exactly four characters are copied and no terminator, so a tag must have four: the space in
    // "fmt " counts.
    bytes.insert(bytes.end(), t, t + 4);
    return *this;
  }
  // Takes a 32-bit value so that products such as channels * 4u need no cast; only the low 16 bits
  // are kept. 0xFFFE is stored as FE FF.
  Fields& u16(uint32_t v) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Fields& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// The 68-byte header of a take, field by field, made here apart from the writer.
std::vector<uint8_t> extensible_take(uint16_t channels, uint32_t rate, uint32_t data_bytes) {
  Fields h;
  // The RIFF size leaves out its own tag and size field: 68 - 8 = 60 on top of the data. The
  // format chunk's 40 bytes are 16 of basic fields, 2 for the extension's length and 22 of
  // extension.
  h.text("RIFF").u32(data_bytes + 60).text("WAVE").text("fmt ").u32(40);
  h.u16(0xFFFE).u16(channels).u32(rate).u32(rate * channels * 4).u16(channels * 4u).u16(32);
  // The 22 extension bytes are the valid bits (2), the speaker mask (4) and the sub-format (16).
  // Mask 4 is front centre, for mono; 3 is front left plus front right.
  h.u16(22).u16(32).u32(channels == 1 ? 4 : 3);
  h.bytes.insert(h.bytes.end(), std::begin(kFloatGuid), std::end(kFloatGuid));
  h.text("data").u32(data_bytes);
  return h.bytes;
}

// The 58-byte header the takes of earlier versions have: format tag 3, the 18-byte format chunk and a
// `fact` chunk. A mono take at 48 kHz whose header tells of `frames` frames.
std::vector<uint8_t> earlier_take(uint32_t frames) {
  const uint32_t d = frames * 4;
  Fields h;
  // 58 - 8 = 50 here. The 18-byte format chunk is the 16 basic bytes and an extension length of 0,
  // and the fact chunk takes 12 more.
  h.text("RIFF").u32(d + 50).text("WAVE").text("fmt ").u32(18);
  h.u16(3).u16(1).u32(48000).u32(48000 * 4).u16(4).u16(32).u16(0);
  // The fact chunk counts frames while the data chunk counts bytes, so 300 frames are told as 300
  // here and as 1200 below.
  h.text("fact").u32(4).u32(frames);
  h.text("data").u32(d);
  return h.bytes;
}

TEST(TakeHeader, BytesForMonoAndStereo) {
  EXPECT_EQ(kTakeHeaderBytes, 68u);
  const auto mono = take_header(1, 48000, 400);
  EXPECT_EQ(std::vector<uint8_t>(mono.begin(), mono.end()), extensible_take(1, 48000, 400));
  const auto stereo = take_header(2, 44100, 80);
  const std::vector<uint8_t> s(stereo.begin(), stereo.end());
  EXPECT_EQ(s, extensible_take(2, 44100, 80));
  // The fields read back, as a reader finds them.
  EXPECT_EQ(u32_at(s, 4), 80u + 60);
  EXPECT_EQ(u32_at(s, 16), 40u);
  // The format chunk's fields start at offset 20, after 12 bytes of RIFF header and 8 of chunk tag
  // and size.
  EXPECT_EQ((s[20] | s[21] << 8), 0xFFFE);
  EXPECT_EQ(s[22], 2);
  EXPECT_EQ(u32_at(s, 24), 44100u);
  EXPECT_EQ(u32_at(s, 28), 44100u * 8);
  EXPECT_EQ(s[32], 8);  // block align
  EXPECT_EQ(s[34], 32);
  EXPECT_EQ(s[36], 22);
  EXPECT_EQ(s[38], 32);
  EXPECT_EQ(u32_at(s, 40), 3u);
  EXPECT_EQ(0, std::memcmp(s.data() + 44, kFloatGuid, 16));
  EXPECT_EQ(std::string(s.begin() + 60, s.begin() + 64), "data");
  EXPECT_EQ(u32_at(s, 64), 80u);
  // The two fours in a mono header differ in meaning: offset 32 is the bytes per frame, offset 40
  // the speaker mask.
  EXPECT_EQ(mono[32], 4);
  EXPECT_EQ(u32_at(std::vector<uint8_t>(mono.begin(), mono.end()), 40), 4u);
}

// sox and ffmpeg read a take whole, its one or two channels in their places.
TEST(TakeHeader, SoxAndFfprobeReadATake) {
  const auto dir = fresh_dir("sox");
  for (const std::vector<uint16_t>& sources : {std::vector<uint16_t>{0}, std::vector<uint16_t>{0, 1}}) {
    const fs::path file = dir / (std::to_string(sources.size()) + ".wav");
    auto t = TakeFile::create(file, 48000, sources);
    ASSERT_TRUE(t.ok());
    // The input is stereo for both takes, 4800 frames or 0.1 s; the mono take picks channel 0 out
    // of it.
    const std::vector<float> in(2 * 4800, 0.25f);
    ASSERT_TRUE(t->append(in, 2).ok());
    ASSERT_TRUE(t->finish().ok());
    const std::string said = sox_read_remarks(file);
    EXPECT_EQ(said.find("WARN"), std::string::npos) << said;
    EXPECT_EQ(said.find("<failed>"), std::string::npos) << said;
    // sox counts samples over all channels, so 4800 frames are 4800 for mono and 9600 for stereo.
    // The run of spaces must match sox's own column layout.
    EXPECT_NE(said.find("Samples read:              " + std::to_string(4800 * sources.size())),
              std::string::npos)
        << said;
    // Warnings go into the same output, so the exact comparison below also fails on any remark
    // ffprobe makes about the file.
    const std::string probed = command_output(
        "ffprobe -v warning -show_entries stream=codec_name,channels,channel_layout -of compact '" +
        file.string() + "' 2>&1");
    EXPECT_EQ(probed, std::string("stream|codec_name=pcm_f32le|channels=") + std::to_string(sources.size()) +
                          "|channel_layout=" + (sources.size() == 1 ? "mono" : "stereo") + "\n");
  }
}

TEST(TakeFile, WritesTheChosenChannelsAndCompletesTheHeader) {
  const auto dir = fresh_dir("channels");
  // Three input channels: channel c of frame i holds i + c / 10.
  std::vector<float> in;
  for (int i = 0; i < 3000; ++i)
    for (int c = 0; c < 3; ++c) in.push_back(static_cast<float>(i) + c / 10.0f);

  // The order of the list is the order in the file: input channel 2 becomes the left channel and
  // input channel 0 the right.
  auto t = TakeFile::create(dir / "a.wav", 48000, {2, 0});
  ASSERT_TRUE(t.ok()) << t.error().detail;
  ASSERT_TRUE(t->append(in, 3).ok());
  EXPECT_EQ(t->frames(), 3000u);
  auto done = t->finish();
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done, dir / "a.wav");

  const auto bytes = read_bytes(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 68u + 3000 * 8);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 68), extensible_take(2, 48000, 3000 * 8));
  auto wav = host::wav_read((dir / "a.wav").string());
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  EXPECT_EQ(wav->channels, 2);
  for (int i = 0; i < 3000; ++i) {
    // Exact equality holds because the expected value repeats the float arithmetic that made the
    // input, and samples are stored as 32-bit floats without conversion.
    ASSERT_EQ(wav->samples[2 * i], static_cast<float>(i) + 2 / 10.0f);
    ASSERT_EQ(wav->samples[2 * i + 1], static_cast<float>(i));
  }
}

TEST(TakeFile, NeverReplacesAnExistingFile) {
  const auto dir = fresh_dir("exclusive");
  { std::ofstream(dir / "Voix - prise 1.wav") << "precious"; }
  { std::ofstream(dir / "Voix - prise 1 (2).wav") << "also"; }
  // The wanted name and its "(2)" are both taken, so create must go on to "(3)".
  auto t = TakeFile::create(dir / "Voix - prise 1.wav", 48000, {0});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->path(), dir / "Voix - prise 1 (3).wav");
  ASSERT_TRUE(t->finish().ok());
  const auto kept = read_bytes(dir / "Voix - prise 1.wav");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
  // A finish with no frames keeps the file as a bare header, unlike a writer dropped after silence
  // alone, whose file is removed.
  EXPECT_EQ(read_bytes(dir / "Voix - prise 1 (3).wav").size(), kTakeHeaderBytes);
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
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kTakeHeaderBytes + (silence + 1) * 8);
  // st_blocks counts 512-byte units really allocated, so under 1 MiB for a 230 MB length means the
  // silence is a hole. This needs a temporary folder on a file system with sparse files.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20);
  std::ifstream in(dir / "s.wav", std::ios::binary);
  // Starts one 8-byte frame before the end of the silence, so the four floats are the last silent
  // frame and the recorded one. An offset error at the join would show here.
  in.seekg(static_cast<std::streamoff>(kTakeHeaderBytes + silence * 8) - 8);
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
  // At 8 bytes a frame this is 4294967192 data bytes, and 60 more for the RIFF size gives
  // 4294967252; both still fit their 32-bit fields.
  EXPECT_EQ(t->max_frames(), 536870899u);
  // Leaves room for 9 frames. The append of 20 below stores those 9 and then fails, and its detail
  // is the total asked for: 536870890 + 20 = 536870910.
  ASSERT_TRUE(t->add_leading_silence(536870890).ok());
  std::vector<float> in(2 * 20, 0.25f);
  auto r = t->append(in, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "export.tooLarge");
  EXPECT_EQ(r.error().detail, "536870910");
  EXPECT_EQ(t->frames(), 536870899u);
  ASSERT_TRUE(t->finish().ok());
  std::vector<uint8_t> head(kTakeHeaderBytes);
  // Reads only the header, since the file is nearly 4 GiB long and read_bytes would load all of
  // it.
  std::ifstream(dir / "big.wav", std::ios::binary).read(reinterpret_cast<char*>(head.data()), head.size());
  EXPECT_EQ(u32_at(head, 64), 4294967192u);
  EXPECT_EQ(u32_at(head, 4), 4294967252u);
  EXPECT_EQ(fs::file_size(dir / "big.wav"), kTakeHeaderBytes + 4294967192u);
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
    // The limit is 68 + 40004 + 2 = 40074 bytes, while the append wants 80000 bytes of samples.
    // Declared after the writer, it is lifted before the writer is destroyed.
    FileSizeLimit limit(kTakeHeaderBytes + 4 * 10001 + 2);  // 10001 whole frames and half of the next
    auto r = t->append(in, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "record.writeFailed");
    EXPECT_FALSE(r.error().detail.empty());
    // Runs with the limit still in force, so leaving a readable file must not need room beyond it.
    t->close_as_is();
    written = 10001;
  }
  auto wav = host::wav_read((dir / "f.wav").string());
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  ASSERT_EQ(wav->samples.size(), written);
  // Each sample has its own value, so a lost, repeated or shifted frame is caught, not just a
  // wrong count.
  for (std::size_t i = 0; i < written; ++i) ASSERT_EQ(wav->samples[i], in[i]);
}

TEST(TakeFile, ADroppedWriterWithNothingRecordedLeavesNoFile) {
  const auto dir = fresh_dir("empty");
  {
    auto t = TakeFile::create(dir / "e.wav", 48000, {0});
    ASSERT_TRUE(t.ok());
    // Silence alone does not count as something recorded, though it gives the take 480 frames.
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

// While the take runs, the header on disk keeps up with it: a program killed now leaves a file whose
// header tells of all but the last half second at most.
TEST(TakeFile, TheHeaderFollowsTheTakeAsItGrows) {
  const auto dir = fresh_dir("growing");
  auto t = TakeFile::create(dir / "g.wav", 48000, {0});
  ASSERT_TRUE(t.ok());
  const std::vector<float> block(480, 0.5f);  // 10 ms
  for (int i = 0; i < 130; ++i) {             // 1.3 s
    ASSERT_TRUE(t->append(block, 1).ok());
    // Reads through a second handle, so samples still held in the writer's own memory do not count
    // as on disk.
    const auto bytes = read_bytes(dir / "g.wav");
    ASSERT_GE(bytes.size(), kTakeHeaderBytes);
    const uint32_t told = u32_at(bytes, 64);
    ASSERT_EQ(u32_at(bytes, 4), told + 60);
    // Samples must reach the file before the header that tells of them, or a kill between the two
    // would leave a header promising too much.
    ASSERT_LE(kTakeHeaderBytes + told, bytes.size()) << "the header tells of bytes not on disk";
    ASSERT_GE(uint64_t{told} / 4 + 24000, t->frames()) << "more than half a second untold at " << i;
  }
  auto wav = host::wav_read((dir / "g.wav").string());  // still open, as after a kill
  ASSERT_TRUE(wav.ok());
  // Stricter than the loop's bound, which would allow 62400 - 24000 = 38400 frames. Header updates
  // at 24000 and 48000 frames satisfy it.
  EXPECT_GE(wav->samples.size(), 48000u);
}

TEST(TakeFile, RepairGivesALeftTakeTheHeaderOfWhatItHolds) {
  const auto dir = fresh_dir("repair");
  // Tells of no data at all, like a take stopped before its header was ever updated.
  const auto placeholder = take_header(2, 48000, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    std::size_t extra;  // data bytes after the header
    std::string code;   // the error, or empty
    uint64_t frames;    // what the mended header tells of
  } cases[] = {
      {"killed.wav", {placeholder.begin(), placeholder.end()}, 8 * 1000 + 5, "", 1000},
      {"mono.wav", extensible_take(1, 48000, 0), 4 * 300 + 3, "", 300},
      // A take of an earlier version keeps its own layout, fact chunk included.
      {"earlier.wav", earlier_take(0), 4 * 300, "", 300},
      {"earlier-told.wav", earlier_take(200), 4 * 300 + 1, "", 300},
      {"told.wav", {placeholder.begin(), placeholder.end()}, 0, "", 0},
      {"pcm.wav",
       {'R', 'I', 'F',  'F',  36, 0, 0, 0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
        2,   0,   0x80, 0xBB, 0,  0, 0, 0xEE, 2,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0},
       400,
       "record.notATake",
       0},
      {"short.wav", {'R', 'I', 'F', 'F'}, 0, "record.notATake", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.head;
    for (std::size_t i = 0; i < c.extra; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
    const fs::path p = dir / c.name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The frame count comes from the file's length, not from its header: killed.wav holds 8005
    // data bytes, which is 1000 stereo frames and 5 bytes to cut, and earlier-told.wav claims 200
    // frames but holds 1201 bytes, which is 300.
    auto r = take_file_repair(p);
    const auto after = read_bytes(p);
    if (!c.code.empty()) {
      // Two kinds of file are refused: a well-formed WAV of 16-bit PCM, and one that ends after
      // its first tag.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(after, bytes) << "a file that is not a take is left as it was";
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().code << " " << r.error().detail;
    EXPECT_EQ(*r, c.frames);
    auto wav = host::wav_read(p.string());
    ASSERT_TRUE(wav.ok());
    const std::size_t header = c.head.size(), data = c.frames * wav->channels * 4;
    EXPECT_EQ(after.size(), header + data) << "a partial last frame is cut";
    // The data size is the last field in both layouts, so it lies 4 bytes before the samples
    // whether the header has 58 or 68 bytes.
    EXPECT_EQ(u32_at(after, header - 4), data);
    EXPECT_EQ(u32_at(after, 4), header + data - 8);
    // The header's length tells the layouts apart. For the older one this also checks that the
    // fact chunk was brought up to the new frame count.
    const auto mended = header == 58 ? earlier_take(static_cast<uint32_t>(c.frames))
                                     : extensible_take(wav->channels, 48000, static_cast<uint32_t>(data));
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + header), mended);
    EXPECT_EQ(wav->samples.size(), c.frames * wav->channels);
    EXPECT_TRUE(std::equal(after.begin() + header, after.end(), bytes.begin() + header)) << "samples kept";
  }

  // Never through a link, and never a wait on something that is not a file.
  const fs::path link = dir / "link.wav";
  // The target was mended in the loop above and is a valid take, so the refusal can only be due to
  // the link.
  fs::create_symlink(dir / "killed.wav", link);
  EXPECT_FALSE(take_file_repair(link).ok());
  const fs::path fifo = dir / "fifo.wav";
  // No one has the pipe open for writing, so a plain blocking open for reading would hang the test
  // here. Mode 0600 lets the owner open it, so permissions are not what causes the error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = take_file_repair(fifo);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().code, "record.notATake");
}

}  // namespace
}  // namespace zv::audio
