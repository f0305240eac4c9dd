// Stem mixes: the 16-bit conversion, sums, lengths and block ends of the mix, the header written over
// the placeholder, the RIFF bound, and the vocals rebuilt on demand (once, under the folder's lock).
#include "app/src/karaoke/stem_mix.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "app/src/karaoke/tests/karaoke_fixture.h"

namespace zv::karaoke {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::constant;
using testing::pcm16_samples;
using testing::write_float_wav;

// A sample is clamped to the range -1 to 1, multiplied by 32767 and cut towards zero: 0.5 gives
// 16383.5 and so 16383, and -0.5 gives -16383. The negative end is therefore -32767, not -32768.
// NaN must be caught before the conversion, which C++ leaves undefined for it, and becomes
// silence.
TEST(StemMix, SamplesAreClampedScaledAndTruncated) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767},
               {-1.0f, -32767},
               {2.0f, 32767},
               {-3.0f, -32767},
               {0.5f, 16383},
               {-0.5f, -16383},
               {0.99999f, 32766},
               {-0.00001f, 0},
               {nan, 0},
               {0.0f, 0},
               {std::numeric_limits<float>::infinity(), 32767}};
  for (const auto& c : cases) EXPECT_EQ(mix_sample_to_pcm16(c.in), c.out) << c.in;
}

// A frame takes 4 bytes, and the RIFF size field holds the data plus 36 in 32 bits. 1073741814
// frames give 4294967292, which fits; one more gives 4294967296, which is 2^32 and would be stored
// as 0.
TEST(StemMix, TheRiffSizeBoundsTheFrameCount) {
  EXPECT_TRUE(mix_frames_fit(0));
  EXPECT_TRUE(mix_frames_fit(1'073'741'814));
  EXPECT_FALSE(mix_frames_fit(1'073'741'815));  // (data + 36) would wrap
  EXPECT_FALSE(mix_frames_fit(1'073'741'824));
}

TEST(StemMix, MixesStemsIntoOneWav) {
  testing::KaraokeDirs k;
  const fs::path d = k.data();
  struct Case {
    const char* name;
    // One list per stem, with left and right samples interleaved. Stems are summed before
    // clamping: 0.25 + 0.25 gives 0.5, hence 16383. Once the shorter stem has ended it counts as
    // silence, so from frame 10000 on a single 0.25 is left, hence 8191.
    std::vector<std::vector<float>> stems;
    std::uint64_t frames;
    // (first sample index, left value, right value) checks
    std::vector<std::tuple<std::size_t, std::int16_t, std::int16_t>> at;
  } cases[] = {
      {"one stem, full scale both ways",
       {constant(100, 1.0f, -1.0f)},
       100,
       {{0, 32767, -32767}, {99, 32767, -32767}}},
      {"two stems in phase clip",
       {constant(50, 1.0f, 0.25f), constant(50, 1.0f, 0.25f)},
       50,
       {{0, 32767, 16383}}},
      {"the longest sets the length",
       {constant(10000, 0.25f, 0.25f), constant(20000, 0.25f, -0.25f)},
       20000,
       {{0, 16383, 0}, {9999, 16383, 0}, {10000, 8191, -8191}, {19999, 8191, -8191}}},
      {"whole blocks end on an empty read",
       {constant(2 * 8192, 0.5f, 0.5f)},
       2 * 8192,
       {{16383, 16383, 16383}}},
      {"one frame past a block", {constant(8193, 0.5f, 0.5f)}, 8193, {{8192, 16383, 16383}}},
  };
  // Runs on across the rows, so no stem file is reused by a later one.
  int n = 0;
  for (const Case& c : cases) {
    std::vector<fs::path> paths;
    for (const auto& s : c.stems) {
      paths.push_back(d / ("stem" + std::to_string(n++) + ".wav"));
      write_float_wav(paths.back(), s);
    }
    const fs::path out = d / "out.wav";
    // Longer than the largest result, 80044 bytes for 20000 frames, so a tail left over from the
    // old file would show in the size.
    testing::write_bytes(out, std::vector<std::uint8_t>(200000, 0xAB));  // replaced whole
    auto frames = karaoke_mix_stems(nullptr, paths, out);
    ASSERT_TRUE(frames.ok()) << c.name << ": " << apperror_display(frames.error());
    EXPECT_EQ(frames.value(), c.frames) << c.name;
    const auto wav = bytes_of(out);
    // 44 bytes of header, then two 16-bit samples a frame. It is an ASSERT because the comparisons
    // below index into these bytes.
    ASSERT_EQ(wav.size(), 44 + 4 * c.frames) << c.name;
    // Built from the final length, so a placeholder left in the file would not match.
    const auto header =
        audio::wav_header_stereo(44100, audio::ExportFormat::Pcm16, static_cast<std::uint32_t>(4 * c.frames));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin())) << c.name;
    const auto s = pcm16_samples(wav);
    for (const auto& [frame, l, r] : c.at) {
      EXPECT_EQ(s[2 * frame], l) << c.name << " frame " << frame;
      EXPECT_EQ(s[2 * frame + 1], r) << c.name << " frame " << frame;
    }
  }
}

TEST(StemMix, RefusesWhatItCannotMix) {
  testing::KaraokeDirs k;
  const fs::path out = k.data() / "out.wav";
  auto empty = karaoke_mix_stems(nullptr, {}, out);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(apperror_display(empty.error()), "ai.badResponse {\"detail\": \"stems\"}");
  auto missing = karaoke_mix_stems(nullptr, {k.data() / "none.wav"}, out);
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(fs::exists(out));  // nothing is written before every stem opened
  write_float_wav(k.data() / "a.wav", constant(10, 0.1f, 0.1f));
  // The stem exists and opens, so the failure comes from the output, whose folder is absent.
  auto no_folder = karaoke_mix_stems(nullptr, {k.data() / "a.wav"}, k.data() / "gone" / "out.wav");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().code, "io.error");
}

// Only the exact name "vocals" is left out: "Vocals" stays in. The order of the separation is
// kept, and each name becomes a .wav inside its folder.
TEST(StemMix, InstrumentalTakesEveryStemButTheVocals) {
  Separation s;
  s.dir = "/s";
  s.stems = {"drums", "Vocals", "vocals", "bass", "other"};
  const std::vector<fs::path> want = {"/s/drums.wav", "/s/Vocals.wav", "/s/bass.wav", "/s/other.wav"};
  EXPECT_EQ(karaoke_instrumental_stems(s), want);
}

TEST(EnsureVocals, WhenItHasToRebuildAndWhenNot) {
  // The folder takes its name from the first sixteen characters, here all `a`; the rest only
  // completes the digest.
  const std::string sha = std::string(16, 'a') + std::string(48, '1');
  {
    testing::KaraokeDirs k;  // not prepared, though a separation exists
    k.separation("s1", sha, {"vocals"}, constant(10, 0.5f, 0.5f));
    // A usable separation is there, so karaoke.missing shows that the preparation is checked
    // before any separation is looked for.
    k.prepared(sha, false);
    auto r = karaoke_ensure_vocals(k.state, nullptr, sha);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "karaoke.missing");
  }
  {
    testing::KaraokeDirs k;  // prepared, no separation with vocals of this content
    k.prepared(sha);
    // Neither separation will do: the first has the right content but no vocals, the second has
    // vocals of another content.
    k.separation("s1", sha, {"drums", "bass"}, constant(10, 0.5f, 0.5f));
    k.separation("s2", std::string(64, 'b'), {"vocals"}, constant(10, 0.5f, 0.5f));
    auto r = karaoke_read_vocals(k.state, sha);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "ai.separationMissing");
  }
  {
    testing::KaraokeDirs k;  // an existing vocals.wav is answered as it is, separations or not
    k.prepared(sha);
    // These three bytes are no WAV file, so getting them back shows that an existing file is
    // neither examined nor rebuilt.
    testing::write_bytes(karaoke_dir(k.state, sha) / "vocals.wav", {'o', 'l', 'd'});
    auto r = karaoke_read_vocals(k.state, sha);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  }
  {
    testing::KaraokeDirs k;  // the newest separation with vocals is mixed
    k.prepared(sha);
    k.separation("old", sha, {"vocals"}, constant(10, 0.25f, 0.25f), 5);
    k.separation("new", sha, {"drums", "vocals"}, constant(10, 0.5f, 0.5f), 9);
    auto r = karaoke_ensure_vocals(k.state, nullptr, sha);
    ASSERT_TRUE(r.ok()) << apperror_display(r.error());
    EXPECT_EQ(r.value(), karaoke_dir(k.state, sha) / "vocals.wav");
    // 0.5 becomes 16383, which marks the newer separation; the older one, at 0.25, would give
    // 8191. Ten stereo frames make twenty samples.
    EXPECT_EQ(pcm16_samples(bytes_of(r.value())), std::vector<std::int16_t>(20, 16383));
    for (const auto& e : fs::directory_iterator(karaoke_dir(k.state, sha)))
      EXPECT_FALSE(e.path().extension() == ".part") << e.path();  // the mix's temporary is gone
  }
}

TEST(EnsureVocals, ConcurrentRebuildsMixOnce) {
  testing::KaraokeDirs k;
  const std::string sha(64, 'c');
  k.prepared(sha);
  // Long enough that the rebuilds overlap.
  std::vector<float> song(2 * 300000);
  for (std::size_t i = 0; i < song.size(); ++i) song[i] = static_cast<float>(std::sin(0.001 * i)) * 0.8f;
  k.separation("s", sha, {"vocals"}, song);
  // Filled with an error beforehand, so a thread that stored nothing fails the checks below. The
  // vector has its full size before the threads start, so the references they write through stay
  // valid, and each thread writes to its own element.
  std::vector<AppResult<std::vector<std::uint8_t>>> answers(4, zv::Err{app_error_new("none")});
  std::vector<std::thread> threads;
  for (auto& a : answers) threads.emplace_back([&] { a = karaoke_read_vocals(k.state, sha); });
  for (auto& t : threads) t.join();
  // Read only after the joins, when no thread can still be writing.
  const auto file = bytes_of(karaoke_dir(k.state, sha) / "vocals.wav");
  ASSERT_EQ(file.size(), 44u + 4 * 300000);
  for (auto& a : answers) {
    ASSERT_TRUE(a.ok()) << apperror_display(a.error());
    // Every caller must receive the whole finished file, not a part of one still being written.
    // EXPECT_TRUE keeps a mismatch from printing more than a million bytes.
    EXPECT_TRUE(a.value() == file);
  }
}

}  // namespace
}  // namespace zv::karaoke
