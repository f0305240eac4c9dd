// The repair WAV writer: the header before and after, samples kept to the bit, the size limit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "app/src/repair/repair_wav.h"
#include "testing/temp_dir.h"
#include "zorvane-audio/src/render/wav_export.h"

namespace zv {
namespace {

// Drives the WAV writer through its sequence of create, any number of writes, then finish, which
// takes the writer by move. Most checks read the finished file back and compare its 68 header
// bytes and the samples after them. The size limit lies near 4 GiB, so that test gives the writer
// a sink that only counts bytes and keeps the rewritten header.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads four bytes, lowest first. The top byte is widened before its shift, since a value of 0x80
// or more shifted by 24 does not fit an int. There is no range check, so callers assert the size
// first.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(RepairWav, NoSamplesLeaveTheBareHeader) {
  testing::TempDir dir;
  auto w = repair_wav_create(dir / "a.wav", 48000);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(repair_wav_finish(std::move(w).value()).ok());
  const auto bytes = read_file(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 68u);
  // The length at offset 4 leaves out the first 8 bytes of the file: 68 - 8 = 60. Offset 64 holds
  // the byte count of the samples.
  EXPECT_EQ(u32_at(bytes, 4), 60u);
  EXPECT_EQ(u32_at(bytes, 64), 0u);
  EXPECT_EQ(bytes, audio::wav_header_stereo(48000, audio::ExportFormat::Float32, 0));
}

TEST(RepairWav, SamplesAreWrittenUnchangedAcrossTheBuffer) {
  testing::TempDir dir;
  auto w = repair_wav_create(dir / "a.wav", 44100).value();
  // Odd block sizes around the 8 KiB buffer, values no clamping may touch.
  std::vector<float> all;
  // 2048 floats fill 8 KiB. The first two blocks make 2050 floats, so the second crosses the edge;
  // all six make 9109 floats, or 36436 bytes after the header.
  for (std::size_t n : {3u, 2047u, 2048u, 1u, 5000u, 10u}) {
    std::vector<float> block(n);
    for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<float>(all.size() + i) * 0.75f - 4000.0f;
    if (n == 1) block[0] = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(repair_wav_write(w, block).ok());
    all.insert(all.end(), block.begin(), block.end());
  }
  ASSERT_TRUE(repair_wav_finish(std::move(w)).ok());
  const auto bytes = read_file(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 68 + all.size() * 4);
  const auto header = audio::wav_header_stereo(44100, audio::ExportFormat::Float32,
                                               static_cast<std::uint32_t>(all.size() * 4));
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  EXPECT_EQ(std::memcmp(bytes.data() + 68, all.data(), all.size() * 4), 0);
}

// Counts what reaches the file instead of writing it, so that the limit can be reached.
class CountingSink final : public WavSink {
 public:
  // The writer owns the sink and is moved into finish, so the results live with the caller and
  // must outlive both.
  explicit CountingSink(std::uint64_t& count, std::vector<std::uint8_t>& header)
      : count_(count), header_(header) {}
  AppResult<void> write(std::span<const std::uint8_t> b) override {
    count_ += b.size();
    return Ok{};
  }
  AppResult<void> rewrite_start(std::span<const std::uint8_t> h) override {
    header_.assign(h.begin(), h.end());
    return Ok{};
  }
  AppResult<void> close() override { return Ok{}; }

 private:
  std::uint64_t& count_;
  std::vector<std::uint8_t>& header_;
};

TEST(RepairWav, TheLimitIsTheLastLengthTheHeaderDeclares) {
  // One 64 MiB chunk is reused: 63 full writes and a shorter last one reach the limit, so only
  // that last write decides the case.
  const std::vector<std::uint8_t> chunk(64u << 20);
  struct Case {
    std::uint64_t bytes;
    bool fits;
  };
  for (const Case c : {Case{4294967194u, true}, Case{4294967195u, false}}) {
    std::uint64_t count = 0;
    std::vector<std::uint8_t> header;
    RepairWavWriter w(std::make_unique<CountingSink>(count, header), 48000);
    std::uint64_t left = c.bytes;
    AppResult<void> r;
    while (left > 0 && r.ok()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      r = repair_wav_write_bytes(w, std::span(chunk.data(), n));
      left -= n;
    }
    if (c.fits) {
      ASSERT_TRUE(r.ok());
      ASSERT_TRUE(repair_wav_finish(std::move(w)).ok());
      EXPECT_EQ(count, 68 + c.bytes);
      ASSERT_EQ(header.size(), 68u);
      EXPECT_EQ(u32_at(header, 64), 4294967194u);
      // 4294967194 + 60, still within 32 bits.
      EXPECT_EQ(u32_at(header, 4), 4294967254u);
    } else {
      ASSERT_FALSE(r.ok());
      // The error gives the limit in whole stereo frames of 8 bytes: 4294967194 / 8, rounded down.
      EXPECT_EQ(r.error(), apperror_add_param_str(app_error_new("export.tooLarge"), "frames", "536870899"));
      EXPECT_LT(count, 4294967194u + 68);  // the refused write went nowhere
    }
  }
}

TEST(RepairWav, AFolderInTheWayIsAnIoError) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "a.wav");
  auto w = repair_wav_create(dir / "a.wav", 48000);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().code, "io.error");
  // The detail text may differ between systems, so only its presence is checked.
  EXPECT_FALSE(w.error().params.at("detail").empty());
}

}  // namespace
}  // namespace zv
