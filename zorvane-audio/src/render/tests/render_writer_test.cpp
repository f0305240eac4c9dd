/*
 * Checks that the WAV writer produces exact files and leaves no partial ones behind. A test opens
 * a writer on a destination in a scratch folder, feeds it interleaved stereo blocks and finishes
 * it; until then the audio sits in a part file beside the destination, which the finish renames
 * into place. The skip counter is passed by reference, so it carries the number of leading frames
 * still to drop from one block to the next. Expected sizes are the header, 44 bytes for 16-bit and
 * 68 otherwise, plus frames times bytes per frame. The last test runs soxi and ffmpeg.
 */
#include "zorvane-audio/src/render/render_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "zorvane-audio/src/render/tests/test_files.h"

namespace zv::audio {
namespace {

using testing::ScratchDir;

// Interleaved stereo with the right channel the negative of the left, so the two differ. The
// offset counts frames and shifts the phase: block b of 2048 frames with offset 2048 x b continues
// the sine where the block before it stopped.
std::vector<float> sine_block(std::size_t frames, float amp, std::size_t offset = 0) {
  std::vector<float> b(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = amp * static_cast<float>(std::sin(0.05 * static_cast<double>(i + offset)));
    b[2 * i] = v;
    b[2 * i + 1] = -v;
  }
  return b;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// The message reads error() only when the result has failed.
RenderWriter create_ok(const std::filesystem::path& dest, uint32_t rate, ExportFormat f) {
  auto w = render_writer_create(dest, rate, f);
  EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().detail);
  return std::move(w).value();
}

TEST(RenderWriter, WritesHeaderSkipAndCountsThenRenames) {
  // Declared before the writer, so destroyed after it: the writer goes while its folder still
  // exists.
  ScratchDir dir;
  const auto dest = dir / "mix.wav";
  RenderWriter w = create_ok(dest, 48000, ExportFormat::Pcm24);
  // Staying in the destination's folder lets the finish be a plain rename, which cannot cross file
  // systems.
  EXPECT_EQ(w.part_path().parent_path(), dir.path());
  EXPECT_TRUE(std::filesystem::exists(w.part_path()));

  uint64_t skip = 3;
  // Six frames, of which the first three are dropped. Their 9s would raise the peak to 9 and add
  // to the clipped count if skipped frames reached the statistics.
  std::vector<float> block = {9, 9, 9, 9, 9, 9, 0.5f, -0.5f, 1.0f, 1.0001f, -2.0f, 0.0f};
  block[1] = std::numeric_limits<float>::quiet_NaN();  // inside the skipped frames: never counted
  auto n = render_write_block(w, block, skip);
  ASSERT_TRUE(n.ok());
  // The call answers the frames written, 6 - 3 = 3, not the frames given.
  EXPECT_EQ(n.value(), 3u);
  EXPECT_EQ(skip, 0u);
  // A NaN leaves the peak alone and is written as 0.
  std::vector<float> second = {std::numeric_limits<float>::quiet_NaN(), 0.25f};
  ASSERT_TRUE(render_write_block(w, second, skip).ok());

  auto r = render_writer_finish(w);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  // Three frames from the first block and one from the second. The peak is taken before clamping,
  // so the -2 sample gives 2.0.
  EXPECT_EQ(r.value().frames, 4u);
  EXPECT_EQ(r.value().clipped, 2u) << "1.0 is not clipped, 1.0001 and -2 are";
  EXPECT_FLOAT_EQ(r.value().peak, 2.0f);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"mix.wav"});

  const auto bytes = testing::read_file(dest);
  // Four frames of six bytes after the header. A wrong size must stop the test here, because the
  // ranges below start and end at byte 68.
  ASSERT_EQ(bytes.size(), 68u + 6u * 4u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 68),
            wav_header_stereo(48000, ExportFormat::Pcm24, 24));
  // Low byte first: 0.5 x 8388607 = 4194303.5 rounds to 0x400000, stored as 00 00 40. The clamped
  // -2 becomes -8388607, stored as 01 00 80, and 0.25 becomes 0x200000.
  const std::vector<uint8_t> data(bytes.begin() + 68, bytes.end());
  EXPECT_EQ(data,
            (std::vector<uint8_t>{0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F,
                                  0x01, 0x00, 0x80, 0,    0,    0,    0,    0,    0,    0x00, 0x00, 0x20}));
}

TEST(RenderWriter, SkipLongerThanABlockDropsItAll) {
  ScratchDir dir;
  RenderWriter w = create_ok(dir / "a.wav", 44100, ExportFormat::Pcm16);
  // Ten frames to skip and a block of four: nothing is written and 10 - 4 = 6 remain for later
  // blocks.
  uint64_t skip = 10;
  auto block = sine_block(4, 0.5f);
  auto n = render_write_block(w, block, skip);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 0u);
  EXPECT_EQ(skip, 6u);
  auto r = render_writer_finish(w);
  ASSERT_TRUE(r.ok());
  // Finishing without a single frame still succeeds and leaves a valid file that is just the
  // header with a data length of 0.
  EXPECT_EQ(testing::read_file(dir / "a.wav"), wav_header_stereo(44100, ExportFormat::Pcm16, 0));
}

// Pcm16 is the dithered format, so equal files need the dither state to start afresh with each
// writer and to run on in the same way across the five blocks.
TEST(RenderWriter, SameInputTwiceGivesIdenticalPcm16Files) {
  ScratchDir dir;
  for (const char* name : {"one.wav", "two.wav"}) {
    RenderWriter w = create_ok(dir / name, 48000, ExportFormat::Pcm16);
    uint64_t skip = 0;
    for (int b = 0; b < 5; ++b)
      ASSERT_TRUE(render_write_block(w, sine_block(2048, 0.3f, 2048 * b), skip).ok());
    ASSERT_TRUE(render_writer_finish(w).ok());
  }
  const auto one = testing::read_file(dir / "one.wav");
  EXPECT_EQ(one.size(), 44u + 5u * 2048u * 4u);
  EXPECT_EQ(one, testing::read_file(dir / "two.wav"));
}

TEST(RenderWriter, TooLargeFailsWithFrameCountAndWritesNothingOfTheBlock) {
  ScratchDir dir;
  const auto dest = dir / "big.wav";
  // Old content under the destination name, there to show that a failed render does not replace
  // it.
  testing::write_file(dest, {1, 2, 3});
  {
    // The inner scope destroys the unfinished writer before the folder is listed below.
    RenderWriter w = create_ok(dest, 48000, ExportFormat::Float32);
    // A Float32 stereo frame takes 8 bytes, so the first block fills the limit exactly and is
    // still accepted.
    w.data_limit = 8 * 100;  // 100 frames
    uint64_t skip = 0;
    ASSERT_TRUE(render_write_block(w, sine_block(100, 0.1f), skip).ok());
    const auto part = w.part_path();
    const auto before = std::filesystem::file_size(part);
    auto r = render_write_block(w, sine_block(1, 0.1f), skip);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "export.tooLarge");
    // The detail holds the frame count the file would have reached: 100 written plus 1 refused.
    EXPECT_EQ(r.error().detail, "101");
    EXPECT_EQ(std::filesystem::file_size(part), before);
  }
  // Dropped unfinished: the part file is gone and the destination untouched.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.wav"});
  EXPECT_EQ(testing::read_file(dest), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(RenderWriter, DefaultLimitsLeaveRoomForTheHeader) {
  ScratchDir dir;
  RenderWriter a = create_ok(dir / "a.wav", 48000, ExportFormat::Pcm16);
  RenderWriter b = create_ok(dir / "b.wav", 48000, ExportFormat::Pcm24);
  // The default is 2^32 - 1 less the header size: 4294967295 - 44 here and 4294967295 - 68 for the
  // 24-bit file.
  EXPECT_EQ(a.data_limit, 4294967251u);
  EXPECT_EQ(b.data_limit, 4294967227u);
}

TEST(RenderWriter, TwoRendersToOneDestinationNeverShareAPartFile) {
  ScratchDir dir;
  const auto dest = dir / "song.wav";
  // Both writers are open at the same time, which is when a part name derived from the destination
  // alone would collide.
  RenderWriter a = create_ok(dest, 48000, ExportFormat::Pcm16);
  RenderWriter b = create_ok(dest, 48000, ExportFormat::Pcm16);
  EXPECT_NE(a.part_path(), b.part_path());
  uint64_t skip = 0;
  ASSERT_TRUE(render_write_block(a, sine_block(1000, 0.2f), skip).ok());
  ASSERT_TRUE(render_write_block(b, sine_block(10, 0.2f), skip).ok());
  // The shorter render finishes first, so the longer one has to replace it: 1000 frames of 4 bytes
  // make the 4000 checked below.
  ASSERT_TRUE(render_writer_finish(b).ok());
  ASSERT_TRUE(render_writer_finish(a).ok());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.wav"});
  EXPECT_EQ(std::filesystem::file_size(dest), 44u + 4000u) << "the last render to finish wins, whole";
}

// A destination whose name is as long as the file system allows: the part file beside it must fit too.
TEST(RenderWriter, ADestinationOfTheLongestNameIsWritten) {
  ScratchDir dir;
  // 251 + 4 = 255 characters, the usual limit for one name. Simply appending .part would make 260,
  // so the part name has to be shortened while keeping its suffix.
  const std::string name = std::string(251, 'a') + ".wav";
  RenderWriter w = create_ok(dir / name, 48000, ExportFormat::Pcm16);
  EXPECT_LE(w.part_path().filename().native().size(), 255u);
  EXPECT_TRUE(w.part_path().filename().native().ends_with(".part"));
  uint64_t skip = 0;
  ASSERT_TRUE(render_write_block(w, sine_block(10, 0.2f), skip).ok());
  ASSERT_TRUE(render_writer_finish(w).ok());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
  EXPECT_EQ(std::filesystem::file_size(dir / name), 44u + 40u);
}

TEST(RenderWriter, IoFailuresAreWriteFailedAndLeaveNothing) {
  ScratchDir dir;
  // The writer does not create missing parent folders; the failure comes from the create call,
  // before any audio is given.
  auto missing = render_writer_create(dir / "no-such-folder" / "x.wav", 48000, ExportFormat::Pcm16);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "export.writeFailed");
  EXPECT_FALSE(missing.error().detail.empty());

  // A folder in the way of the rename: the finish fails, the folder and its content stay.
  std::filesystem::create_directory(dir / "taken.wav");
  testing::write_file(dir / "taken.wav" / "keep", {7});
  RenderWriter w = create_ok(dir / "taken.wav", 48000, ExportFormat::Pcm16);
  auto r = render_writer_finish(w);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "export.writeFailed");
  // The writer is still alive here, so it is the failed finish that removed the part file, not the
  // destructor.
  EXPECT_FALSE(std::filesystem::exists(w.part_path()));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken.wav"});
  EXPECT_TRUE(std::filesystem::exists(dir / "taken.wav" / "keep"));
}

TEST(RenderWriter, OtherProgramsReadTheFiles) {
  ScratchDir dir;
  // A tenth of a second at 44100 Hz, the sample count soxi has to report.
  const std::size_t frames = 4410;
  const auto block = sine_block(frames, 0.5f);
  for (auto f : {ExportFormat::Pcm16, ExportFormat::Pcm24, ExportFormat::Float32}) {
    const auto dest = dir / (std::string(export_format_name(f)) + ".wav");
    RenderWriter w = create_ok(dest, 44100, f);
    uint64_t skip = 0;
    ASSERT_TRUE(render_write_block(w, block, skip).ok());
    ASSERT_TRUE(render_writer_finish(w).ok());

    const std::string info = testing::capture("soxi " + testing::q(dest));
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
    EXPECT_NE(info.find("4410 samples"), std::string::npos) << info;
    const char* bits = f == ExportFormat::Pcm16 ? "16-bit" : (f == ExportFormat::Pcm24 ? "24-bit" : "32-bit");
    EXPECT_NE(info.find(bits), std::string::npos) << info;

    const auto decoded = testing::ffmpeg_decode(dest);
    ASSERT_EQ(decoded.size(), block.size()) << export_format_name(f);
    // 16-bit allows just over two steps of 1/32768 for dither, rounding and scaling. 24-bit has no
    // dither and half a step is about 6e-8, well under 1e-6. Float samples within [-1, 1] are
    // stored unchanged, so they must come back exactly.
    const float tol = f == ExportFormat::Pcm16 ? 2.1f / 32768.0f : (f == ExportFormat::Pcm24 ? 1e-6f : 0.0f);
    float worst = 0.0f;
    for (std::size_t i = 0; i < block.size(); ++i) worst = std::fmax(worst, std::fabs(decoded[i] - block[i]));
    EXPECT_LE(worst, tol) << export_format_name(f);
  }
}

}  // namespace
}  // namespace zv::audio
