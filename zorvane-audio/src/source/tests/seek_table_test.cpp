// Seeks in raw MPEG audio and ADTS at every rate and layout (MPEG-1, 2 and 2.5, CBR and VBR, with the
// encoder's LAME tag or without, a change of rate, an intro at another rate, bytes between frames): after
// any seek, from a fresh source or after others, the frames are those of a straight decode at that place,
// and a seek to 0 read to the end is the straight decode itself.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-audio/src/source/tests/adts_stray.h"
#include "zorvane-audio/src/source/tests/fixtures.h"
#include "zorvane-audio/src/source/tests/mp3_damage.h"

namespace zv::audio {
namespace seek_table {
namespace {

using namespace zv::audio::testing;

// `seconds` of stereo pink noise at `rate`, encoded with `codec`; `seed` makes parts that differ.
std::filesystem::path noise(std::uint32_t rate, int seconds, const std::string& codec, int seed,
                            const std::string& ext) {
  const std::string r = std::to_string(rate);
  return make_fixture("noise-" + r + "-" + std::to_string(seconds) + "-" + std::to_string(seed) + "." + ext,
                      "ffmpeg -nostdin -y -f lavfi -i anoisesrc=d=" + std::to_string(seconds) +
                          ":c=pink:a=0.4:r=" + r + ":seed=" + std::to_string(seed) + " -ac 2 " + codec +
                          " {out}");
}

std::filesystem::path joined(const std::string& name, const std::vector<std::filesystem::path>& parts) {
  std::string cmd = "cat";
  for (const auto& p : parts) cmd += " " + q(p);
  return make_fixture(name, "sh -c \"" + cmd + " > {out}\"");
}

// The MP3 with random bytes after every 40th frame; in every other such run a false frame sync.
std::filesystem::path damaged(const std::filesystem::path& clean) {
  return mp3_with_junk(clean, fixture_dir() / (clean.stem().string() + "-damaged.mp3"), 40, 40);
}

// The MP3 with the frame count of its Xing/Info tag `less` frames short of the truth, as a cut or joined
// file has it: the decoder then drops the tag's end padding where the count says the stream ends.
std::filesystem::path short_count(const std::filesystem::path& clean, std::uint32_t less) {
  const auto out = fixture_dir() / (clean.stem().string() + "-short-count.mp3");
  if (std::filesystem::exists(out)) return out;
  std::vector<std::uint8_t> b = read_bytes(clean);
  std::size_t at = 0;
  for (std::size_t i = 0; i + 12 < std::min<std::size_t>(b.size(), 4096); ++i)
    if (std::memcmp(&b[i], "Xing", 4) == 0 || std::memcmp(&b[i], "Info", 4) == 0) {
      at = i;
      break;
    }
  EXPECT_NE(at, 0u) << clean << " has no Xing/Info tag";
  EXPECT_TRUE(b[at + 7] & 1) << clean << "'s tag has no frame count";
  std::uint32_t frames =
      (std::uint32_t{b[at + 8]} << 24) | (b[at + 9] << 16) | (b[at + 10] << 8) | b[at + 11];
  frames -= less;
  for (int k = 0; k < 4; ++k)
    b[at + 8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(frames >> (24 - 8 * k));
  write_bytes(out, b);
  return out;
}

// The ADTS stream with stray packets the decoder refuses ("not implemented" or "invalid data") at two places.
std::filesystem::path strays(const std::filesystem::path& clean) {
  const auto out = fixture_dir() / (clean.stem().string() + "-strays.aac");
  if (std::filesystem::exists(out)) return out;
  write_bytes(out, with_strays(with_strays(read_bytes(clean), 100, 2, true), 300, 3, false));
  return out;
}

struct File {
  const char* name;
  std::function<std::filesystem::path()> make;
  // Where something changes (a new rate), in seconds: seeks go just before and after it.
  double change = 0;
  // One rate throughout: FFmpeg's own full decode is then the straight decode too, sample for sample.
  bool ffmpeg_reference = true;
};

// One part of a joined file: `seconds` of noise `seed` at `rate`, encoded with `codec`.
struct Part {
  std::uint32_t rate;
  int seconds;
  std::string codec;
  int seed;
};

// Two parts one after the other, byte for byte (in a fixture named after the rates, behind `prefix`): the
// change lies where the first ends.
File two_parts(const char* name, const Part& a, const Part& b, const std::string& ext,
               const std::string& prefix = "") {
  return File{name,
              [=] {
                return joined(prefix + std::to_string(a.rate) + "-" + std::to_string(b.rate) + "." + ext,
                              {noise(a.rate, a.seconds, a.codec, a.seed, ext),
                               noise(b.rate, b.seconds, b.codec, b.seed, ext)});
              },
              static_cast<double>(a.seconds), false};
}

const std::string kCbr = "-c:a libmp3lame -b:a 64k";
const std::string kVbr = "-c:a libmp3lame -q:a 6";
const std::string kNoTag = "-c:a libmp3lame -b:a 64k -write_xing 0";
const std::string kAdts = "-c:a aac -aac_pns 0 -b:a 96k";

const File kFiles[] = {
    {"mp3_44100_cbr", [] { return noise(44100, 12, kCbr, 1, "mp3"); }},
    {"mp3_44100_vbr", [] { return noise(44100, 12, kVbr, 1, "mp3"); }},
    {"mp3_44100_notag", [] { return noise(44100, 12, kNoTag, 1, "mp3"); }},
    {"mp3_48000_cbr", [] { return noise(48000, 12, kCbr, 1, "mp3"); }},
    {"mp3_32000_vbr", [] { return noise(32000, 12, kVbr, 1, "mp3"); }},
    {"mp3_24000_cbr", [] { return noise(24000, 12, kCbr, 1, "mp3"); }},
    {"mp3_22050_cbr", [] { return noise(22050, 12, kCbr, 1, "mp3"); }},
    {"mp3_22050_vbr", [] { return noise(22050, 12, kVbr, 1, "mp3"); }},
    {"mp3_22050_notag", [] { return noise(22050, 12, kNoTag, 1, "mp3"); }},
    {"mp3_16000_cbr", [] { return noise(16000, 12, kCbr, 1, "mp3"); }},
    {"mp3_12000_vbr", [] { return noise(12000, 12, kVbr, 1, "mp3"); }},
    {"mp3_11025_cbr", [] { return noise(11025, 12, kCbr, 1, "mp3"); }},
    {"mp3_8000_cbr", [] { return noise(8000, 12, kCbr, 1, "mp3"); }},
    {"mp3_8000_vbr", [] { return noise(8000, 12, kVbr, 1, "mp3"); }},
    {"adts_44100", [] { return noise(44100, 12, kAdts, 1, "aac"); }},
    {"adts_22050", [] { return noise(22050, 12, kAdts, 1, "aac"); }},
    {"mp3_44100_damaged", [] { return damaged(noise(44100, 12, kCbr, 1, "mp3")); }},
    {"mp3_22050_damaged", [] { return damaged(noise(22050, 12, kVbr, 1, "mp3")); }},
    {"mp3_8000_damaged", [] { return damaged(noise(8000, 12, kCbr, 1, "mp3")); }},
    {"mp3_44100_short_count", [] { return short_count(noise(44100, 12, kCbr, 1, "mp3"), 40); }},
    {"mp3_16000_short_count", [] { return short_count(noise(16000, 12, kVbr, 1, "mp3"), 40); }},
    {"adts_44100_strays", [] { return strays(noise(44100, 12, kAdts, 1, "aac")); }},
    two_parts("mp3_44100_then_48000", {44100, 3, kCbr, 2}, {48000, 9, kCbr, 3}, "mp3"),
    two_parts("mp3_44100_then_24000", {44100, 3, kCbr, 2}, {24000, 9, kCbr, 3}, "mp3"),
    two_parts("mp3_44100_then_12000", {44100, 3, kCbr, 2}, {12000, 9, kCbr, 3}, "mp3"),
    two_parts("mp3_44100_then_8000", {44100, 3, kCbr, 2}, {8000, 9, kCbr, 3}, "mp3"),
    two_parts("mp3_48000_then_44100", {48000, 3, kCbr, 2}, {44100, 9, kCbr, 3}, "mp3"),
    two_parts("mp3_32000_then_16000", {32000, 3, kVbr, 2}, {16000, 9, kVbr, 3}, "mp3"),
    two_parts("mp3_24000_then_11025", {24000, 3, kCbr, 2}, {11025, 9, kCbr, 3}, "mp3"),
    two_parts("mp3_8000_then_44100", {8000, 3, kCbr, 2}, {44100, 9, kCbr, 3}, "mp3"),
    two_parts("mp3_22050_intro", {22050, 2, kCbr, 4}, {44100, 10, kCbr, 5}, "mp3"),
    two_parts("adts_44100_then_48000", {44100, 3, kAdts, 2}, {48000, 9, kAdts, 3}, "aac"),
};

void PrintTo(const File& f, std::ostream* os) {
  *os << f.name;
}

class SeekTable : public ::testing::TestWithParam<File> {};

Decoded straight(const std::filesystem::path& path) {
  auto s = source_open(path);
  EXPECT_TRUE(s.ok()) << path;
  return s.ok() ? decode_all(s.value()) : Decoded{};
}

// The frames from `at` (up to 4096 of them) after a seek there are the straight decode's.
void expect_at(AudioSource& src, const Decoded& full, std::uint64_t at, std::size_t read,
               const std::string& what) {
  const double rate = src.description().sample_rate;
  auto sought = source_seek(src, at);
  ASSERT_TRUE(sought.ok()) << what << " at " << at << ": " << sought.error().detail;
  const std::size_t want = at < full.frames() ? std::min<std::uint64_t>(4096, full.frames() - at) : 0;
  const std::vector<float> got = read_frames(src, std::max(want, read));
  ASSERT_GE(got.size(), 2 * want) << what << " at " << at;
  if (want == 0) return;
  std::size_t first = 0;
  while (first < want && std::memcmp(&got[2 * first], &full.samples[2 * (at + first)], 8) == 0) ++first;
  if (first == want) return;
  // How far off the place is, when the frames are the straight decode's elsewhere, tells a miscount
  // from a wrong decode.
  std::string off = "nowhere near";
  constexpr std::size_t kFrom = 1000, kSpan = 256;
  if (got.size() >= 2 * (kFrom + kSpan))
    for (long l = -5000; l <= 5000; ++l) {
      const long o = static_cast<long>(at) + l;
      if (o < 0 || o + kFrom + kSpan > full.frames()) continue;
      if (std::memcmp(&got[2 * kFrom], &full.samples[2 * (o + kFrom)], 2 * kSpan * sizeof(float)) == 0) {
        off = std::to_string(l) + " frames off";
        break;
      }
    }
  ADD_FAILURE() << what << ": after a seek to " << at << " (" << static_cast<double>(at) / rate
                << " s) the frames differ from frame " << first << ", the straight decode's " << off;
}

TEST_P(SeekTable, EverySeekLandsOnTheStraightDecode) {
  const File& f = GetParam();
  const auto path = f.make();
  const Decoded full = straight(path);
  const std::uint64_t end = full.frames();
  ASSERT_GT(end, 8000u * 10);
  auto probe = source_open(path);
  ASSERT_TRUE(probe.ok());
  const std::uint32_t rate = probe.value().description().sample_rate;
  if (f.ffmpeg_reference) {
    const auto raw = make_fixture(path.filename().string() + ".f32",
                                  "ffmpeg -nostdin -y -i " + q(path) + " -f f32le -ac 2 {out}");
    const std::vector<std::uint8_t> b = read_bytes(raw);
    std::vector<float> want(b.size() / sizeof(float));
    std::memcpy(want.data(), b.data(), want.size() * sizeof(float));
    ASSERT_EQ(full.frames(), want.size() / 2) << f.name << ": frames against FFmpeg's full decode";
    EXPECT_TRUE(full.samples == want) << f.name << ": samples against FFmpeg's full decode";
  }

  std::vector<std::uint64_t> targets{0, 1, 700, 1200, 5000, 40000, end / 2, end - 3000, end - 1};
  if (f.change > 0) {
    const auto c = static_cast<std::uint64_t>(f.change * rate);
    for (const std::int64_t d : {-3000, -200, 0, 600, 2500, 40000, 80000})
      targets.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(c) + d));
  }
  // First seeks of a fresh source.
  for (const std::uint64_t at : targets) {
    auto fresh = source_open(path);
    ASSERT_TRUE(fresh.ok());
    expect_at(fresh.value(), full, at, 4096, std::string(f.name) + " fresh");
  }
  // One source seeking back and forth, reading to the end now and then.
  auto one = source_open(path);
  ASSERT_TRUE(one.ok());
  std::mt19937 rng(6);
  for (int i = 0; i < 30; ++i) {
    const std::uint64_t at = i % 3 == 0 ? targets[rng() % targets.size()] : rng() % end;
    expect_at(one.value(), full, at, i % 5 == 4 ? end : 4096,
              std::string(f.name) + " seek " + std::to_string(i));
  }
  // A render seeks to 0 and reads to the end: the straight decode, the same length.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(source_seek(one.value(), 0).ok());
    const Decoded again = decode_all(one.value());
    EXPECT_EQ(again.frames(), end) << f.name << " round " << round;
    EXPECT_TRUE(again.samples == full.samples) << f.name << " round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SeekTable, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes this process has read from files so far.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Two minutes, with the change five seconds in.
const std::string kMp3_192 = "-c:a libmp3lame -b:a 192k", kMp3_64 = "-c:a libmp3lame -b:a 64k";
const File kLongFiles[] = {
    {"mp3_44100", [] { return noise(44100, 120, kMp3_192, 6, "mp3"); }},
    two_parts("mp3_44100_then_48000", {44100, 5, kMp3_192, 7}, {48000, 115, kMp3_192, 8}, "mp3", "long-"),
    two_parts("mp3_44100_then_8000", {44100, 5, kMp3_192, 7}, {8000, 115, kMp3_64, 8}, "mp3", "long-"),
    two_parts("mp3_22050_intro", {22050, 5, kMp3_64, 7}, {44100, 115, kMp3_192, 8}, "mp3", "long-"),
    two_parts("adts_44100_then_48000", {44100, 5, "-c:a aac -b:a 192k", 7},
              {48000, 115, "-c:a aac -b:a 192k", 8}, "aac", "long-"),
};

class SeekWork : public ::testing::TestWithParam<File> {};

// A change of rate (or an intro at another rate) early in a file: once the file has been read, a seek far
// past the change reads the file near its target only, as in a file of one rate, not from the change on.
TEST_P(SeekWork, OnceTheFileHasBeenReadASeekReadsOnlyNearItsTarget) {
  const File& f = GetParam();
  const auto path = f.make();
  auto opened = source_open(path);
  ASSERT_TRUE(opened.ok());
  AudioSource& src = opened.value();
  const double rate = src.description().sample_rate;
  const Decoded full = decode_all(src);
  ASSERT_GT(full.frames(), static_cast<std::uint64_t>(110 * rate));
  const auto per_second = static_cast<double>(std::filesystem::file_size(path)) / 120;
  // The pre-roll, a segment of converted audio and its warm-up, and the demuxer's reads ahead.
  const auto bound = static_cast<std::uint64_t>(6 * per_second) + 8 * 65536;
  std::vector<double> targets{100.0, 40.0, 110.0, 60.0, 85.5, 20.0, 75.25};
  std::mt19937 rng(12);
  for (int i = 0; i < 24; ++i) targets.push_back(10 + static_cast<double>(rng() % 100000) / 1000);
  for (const double at_s : targets) {
    const auto at = static_cast<std::uint64_t>(at_s * rate);
    const std::uint64_t before = bytes_read();
    expect_at(src, full, at, 4096, std::string(f.name) + " at " + std::to_string(at_s) + " s");
    const std::uint64_t read = bytes_read() - before;
    EXPECT_LE(read, bound) << f.name << ": a seek to " << at_s << " s read " << read << " bytes, "
                           << static_cast<double>(read) / per_second << " s of the file";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SeekWork, ::testing::ValuesIn(kLongFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seek_table
}  // namespace zv::audio
