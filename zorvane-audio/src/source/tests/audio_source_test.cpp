/*
 * Opens, reads and seeks audio files through the source calls and checks the samples, descriptions
 * and error codes that come back. The files are made by ffmpeg and sox, or built byte by byte
 * where a test needs a header or damage of its own. Most tests take one straight decode as the
 * reference, then compare seeks, damaged copies or length-bounded reads with it. Decoded audio is
 * interleaved stereo throughout, so frame n starts at sample 2 * n. A fallback resolver stays set
 * after the call that sets it, so the tests that use one share a fixture class that clears it.
 */
#include "zorvane-audio/src/source/audio_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "zorvane-audio/src/source/tags.h"
#include "zorvane-audio/src/source/tests/adts_stray.h"
#include "zorvane-audio/src/source/tests/fixtures.h"

namespace zv::audio {
namespace {

using namespace zv::audio::testing;

// The chirp lasts 20 s at 44.1 kHz, 882,000 frames. DecodesTheWholeSignal asserts that the
// reference has this length before it measures the others against it.
constexpr std::size_t kChirpFrames = 20 * 44100;

// One row of the codec table: how to encode the chirp and how closely its decoding must match. The
// name becomes part of a GoogleTest test name, so it may hold only letters, digits and
// underscores.
struct Format {
  const char* name;
  const char* file;
  const char* args;
  const char* codec;
  bool exact;         // decodes to the very samples of the s16 source
  long length_slack;  // allowed difference of the decoded length from the source's
  bool aligned;       // the container signals the encoder delay, so the audio starts where the source does
};

// SeeksInALongStreamGiveTheFramesOfAStraightDecode picks rows 6, 7 and 8 by index, so new rows
// belong at the end. The slack for MP3 is one packet of 1152 frames, and for AAC one or three
// packets of 1024. With -aac_pns 0 the stream holds no noise for the decoder to make up, so a
// decode after a seek can be compared bit for bit.
const Format kFormats[] = {
    {"wav_s16", "s16.wav", "-c:a pcm_s16le", "pcm_s16le", true, 0, true},
    {"wav_s24", "s24.wav", "-c:a pcm_s24le", "pcm_s24le", true, 0, true},
    {"wav_f32", "f32.wav", "-c:a pcm_f32le", "pcm_f32le", true, 0, true},
    {"aiff", "s16.aiff", "-c:a pcm_s16be", "pcm_s16be", true, 0, true},
    {"flac", "x.flac", "-c:a flac", "flac", true, 0, true},
    {"alac_m4a", "alac.m4a", "-c:a alac", "alac", true, 0, true},
    {"mp3_cbr", "cbr.mp3", "-c:a libmp3lame -b:a 192k", "mp3", false, 1152, true},
    {"mp3_vbr", "vbr.mp3", "-c:a libmp3lame -q:a 4", "mp3", false, 1152, true},
    {"aac_adts", "x.aac", "-c:a aac -aac_pns 0 -b:a 128k", "aac", false, 3072, false},
    {"aac_m4a", "aac.m4a", "-c:a aac -aac_pns 0 -b:a 128k", "aac", false, 1024, true},
    {"vorbis", "x.ogg", "-c:a libvorbis -q:a 4", "vorbis", false, 0, true},
    {"ima_adpcm", "ima.wav", "-c:a adpcm_ima_wav", "adpcm_ima_wav", false, 2048, true},
    {"ms_adpcm", "ms.wav", "-c:a adpcm_ms", "adpcm_ms", false, 2048, true},
};

class Codecs : public ::testing::TestWithParam<Format> {
 protected:
  // Decoded once, on first use, and shared by the tests of every format. The open is checked with
  // EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a value.
  static const Decoded& reference() {
    static const Decoded ref = [] {
      auto s = source_open(chirp_wav());
      EXPECT_TRUE(s.ok());
      return decode_all(s.value());
    }();
    return ref;
  }
  std::filesystem::path file() const { return encode(GetParam().file, GetParam().args, chirp_wav()); }
};

// Root mean square over n interleaved samples, both channels together. n must not be 0, as the sum
// is divided by it.
double rms(const float* p, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(p[i]) * p[i];
  return std::sqrt(s / static_cast<double>(n));
}

// Lag (in frames) of the best match of `b` against `a` over one window of the left channel; the window
// spans enough of the sweep for the match to be unique.
long best_lag(const std::vector<float>& a, const std::vector<float>& b, std::size_t at, std::size_t len,
              long range) {
  // Tries each lag and keeps the one with the largest correlation sum; on a tie the earliest tried
  // stays. A positive result means that b runs late against a.
  long best = 0;
  double best_c = -1e300;
  for (long lag = -range; lag <= range; ++lag) {
    double c = 0;
    // The caller keeps the window at least `range` frames away from both ends of b, as the index
    // reaches from at - range to at + len - 1 + range. With a negative lag the unsigned sum wraps
    // round to the right index only while at + i is no smaller than the lag's size.
    for (std::size_t i = 0; i < len; ++i) c += static_cast<double>(a[2 * (at + i)]) * b[2 * (at + i + lag)];
    if (c > best_c) best_c = c, best = lag;
  }
  return best;
}

TEST_P(Codecs, DecodesTheWholeSignal) {
  const Format& f = GetParam();
  auto opened = source_open(file());
  ASSERT_TRUE(opened.ok()) << opened.error().code << " " << opened.error().detail;
  AudioSource& src = opened.value();
  EXPECT_EQ(src.description().codec, f.codec);
  EXPECT_EQ(src.description().sample_rate, 44100u);
  EXPECT_EQ(src.description().channels, 2u);
  const Decoded d = decode_all(src);
  const Decoded& ref = reference();
  ASSERT_EQ(ref.frames(), kChirpFrames);
  // Both counts are made signed before the subtraction, since a decode shorter than the source
  // would otherwise wrap to a huge difference.
  EXPECT_LE(std::labs(static_cast<long>(d.frames()) - static_cast<long>(kChirpFrames)), f.length_slack)
      << "decoded " << d.frames() << " frames";
  if (f.exact) {
    ASSERT_EQ(d.samples.size(), ref.samples.size());
    // memcmp asks for identical bits, so even a zero of the other sign would fail. Lossless
    // formats are done after this; the level and lag checks below are for the lossy ones.
    EXPECT_EQ(0, std::memcmp(d.samples.data(), ref.samples.data(), d.samples.size() * sizeof(float)));
    return;
  }
  // Lossy: same level, and for containers that carry the encoder delay, the same start.
  const std::size_t n = std::min(d.samples.size(), ref.samples.size());
  // These count samples, not frames: the window starts 1 s in and lasts 10 s, clear of what the
  // encoder does at the start.
  const std::size_t from = 2 * 44100, len = 2 * 44100 * 10;
  ASSERT_GT(n, from + len);
  // The ratio of the two levels in decibels, 0 when they are equal. Half a decibel either way is
  // accepted.
  EXPECT_NEAR(20 * std::log10(rms(d.samples.data() + from, len) / rms(ref.samples.data() + from, len)), 0.0,
              0.5);
  if (f.aligned) {
    // The window of 16384 frames starts 3 s in, and lags up to 1200 frames either way are tried.
    // An encoder delay left in the output would show as a lag beyond the 2 frames allowed.
    EXPECT_LE(std::labs(best_lag(ref.samples, d.samples, 3 * 44100, 16384, 1200)), 2);
  }
}

TEST_P(Codecs, SeekGivesTheSameFramesAsSequentialDecoding) {
  const auto path = file();
  auto opened = source_open(path);
  ASSERT_TRUE(opened.ok());
  const Decoded full = decode_all(opened.value());
  const std::size_t end = full.frames();
  // Leaves room for a full read of 4096 frames after the fixed targets, the highest being 123457.
  // Only the target near the end is then cut short.
  ASSERT_GT(end, 200000u);
  // One source seeks around in every direction, including after it ended.
  auto again = source_open(path);
  ASSERT_TRUE(again.ok());
  AudioSource& src = again.value();
  // The order counts: the targets go back and forth on one source, 8191 and 8192 lie on either
  // side of a power of two, and end - 100 runs the source out just before the last seek returns to
  // the middle.
  for (std::uint64_t at : {std::uint64_t{123457}, std::uint64_t{0}, std::uint64_t{5000}, std::uint64_t{8191},
                           std::uint64_t{8192}, std::uint64_t{end - 100}, std::uint64_t{123457}}) {
    ASSERT_TRUE(source_seek(src, at).ok()) << at;
    const std::vector<float> got = read_frames(src, 4096);
    // Near the end only the frames left can come: at end - 100 that is 100 frames, or 200 samples.
    const std::size_t want = std::min<std::size_t>(4096, end - at);
    ASSERT_EQ(got.size(), 2 * want) << "at " << at;
    EXPECT_EQ(0, std::memcmp(got.data(), full.samples.data() + 2 * at, got.size() * sizeof(float)))
        << "at " << at;
    // The last 100 frames have been read, so the next block must report the end rather than an
    // error or more audio.
    if (at == end - 100) {
      std::vector<float> more;
      auto r = source_read_block(src, more);
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r.value());
    }
  }
}

// Runs each TEST_P of Codecs once per row of kFormats, with the row's name in place of a number in
// the test's name.
INSTANTIATE_TEST_SUITE_P(Formats, Codecs, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Six minutes of raw MPEG audio and ADTS (the chirp's packets over and over): seeks back and forth, the
// first one near the end, give the frames of a straight decode, also after the stream ended and reopened,
// where reading starts at packets noted by earlier reads instead of the file's start.
TEST(AudioSource, SeeksInALongStreamGiveTheFramesOfAStraightDecode) {
  // Indices into kFormats, which must follow any change in that table's order.
  const Format* kinds[] = {&kFormats[6], &kFormats[7], &kFormats[8]};  // MP3 CBR and VBR, ADTS
  for (const Format* f : kinds) {
    // -stream_loop 17 plays the input 17 more times, 18 in all, so 18 times 20 s gives 360 s. -c
    // copy repeats the packets without encoding them again.
    const auto path = make_fixture(std::string("long-") + f->file,
                                   "ffmpeg -nostdin -y -stream_loop 17 -i " +
                                       q(encode(f->file, f->args, chirp_wav())) + " -c copy {out}");
    auto opened = source_open(path);
    ASSERT_TRUE(opened.ok()) << path;
    const Decoded full = decode_all(opened.value());
    const std::uint64_t end = full.frames();
    ASSERT_GT(end, 300u * 44100u) << path;
    // A second source that has read nothing yet, so its first seek, to end - 100, has no earlier
    // reads to draw on.
    auto again = source_open(path);
    ASSERT_TRUE(again.ok());
    AudioSource& src = again.value();
    // Far jumps in both directions, with 5000 close to the file's start and end - 1 leaving a
    // single frame to read.
    const std::uint64_t targets[] = {end - 100,     end / 2, 61 * 44100, end - 300000, 5000,
                                     end / 2 + 777, end - 1, 200000,     end - 40000};
    for (const std::uint64_t at : targets) {
      ASSERT_TRUE(source_seek(src, at).ok()) << f->file << " at " << at;
      // The targets 5000 and 200000 are followed for 60000 frames, more than a second, so that a
      // fault some way after the landing shows too. The others read 4096 frames, or what is left:
      // 100 at end - 100 and 1 at end - 1.
      const std::size_t want = std::min<std::uint64_t>(at < 300000 ? 60000 : 4096, end - at);
      const std::vector<float> got = read_frames(src, want);
      ASSERT_EQ(got.size(), 2 * want) << f->file << " at " << at;
      EXPECT_EQ(0, std::memcmp(got.data(), full.samples.data() + 2 * at, got.size() * sizeof(float)))
          << f->file << " at " << at;
    }
  }
}

// Each file is sound audio that ffmpeg has just encoded, so the expected refusal is about its
// format and not about damage.
TEST(AudioSource, FormatsOutsideTheWhitelistAreUnsupported) {
  for (auto [file, args] : {std::pair{"x.opus", "-c:a libopus -b:a 64k"}, std::pair{"x.wma", "-c:a wmav2"},
                            std::pair{"x.ac3", "-c:a ac3"}}) {
    const auto path = make_fixture(
        file, "ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=1 " + std::string(args) + " {out}");
    auto r = source_open(path);
    ASSERT_FALSE(r.ok()) << file;
    EXPECT_EQ(r.error().code, "audio.unsupported") << file;
  }
}

TEST(AudioSource, OpenFailuresCarryTheirCodes) {
  // A path that does not exist and a directory both fail as openFailed, while a file that can be
  // read but holds no usable audio is unsupported. The fallback tests rely on the same
  // distinction.
  auto missing = source_open(fixture_dir() / "nope.wav");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "audio.openFailed");
  EXPECT_FALSE(missing.error().detail.empty());

  auto dir = source_open(fixture_dir());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().code, "audio.openFailed");

  const auto text = fixture_dir() / "notes.wav";
  // Plain text under a .wav name: the extension alone must not make it pass as audio.
  write_bytes(text, std::vector<std::uint8_t>(3000, 'a'));
  auto garbage = source_open(text);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().code, "audio.unsupported");

  // A valid container with a video stream only, so the file is recognised and the refusal comes
  // from the lack of an audio stream.
  const auto video = make_fixture(
      "video.mov", "ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x32:rate=4 -t 1 -c:v mjpeg {out}");
  auto silent = source_open(video);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().code, "audio.unsupported");
  // The detail is compared word for word, so a change to this message in the source has to be made
  // here too.
  EXPECT_EQ(silent.error().detail, "aucune piste audio");
}

TEST(AudioSource, MonoIsDoubledAndExtraChannelsAreDropped) {
  // -D turns off sox's dither, which would add noise to the samples.
  const auto mono = make_fixture("mono.wav", "sox -D -n -r 8000 -b 16 -c 1 {out} synth 0.5 sine 300");
  const auto six = make_fixture("six.wav",
                                "sox -D -n -r 8000 -b 16 -c 6 {out} synth 0.5 sine 100 sine 200 sine 300 "
                                "sine 400 sine 500 sine 600");
  auto m = source_open(mono);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value().description().channels, 1u);
  const Decoded md = decode_all(m.value());
  // Half a second at 8000 Hz.
  ASSERT_EQ(md.frames(), 4000u);
  double energy = 0;
  for (std::size_t i = 0; i < md.frames(); ++i) {
    EXPECT_EQ(md.samples[2 * i], md.samples[2 * i + 1]);
    energy += std::fabs(md.samples[2 * i]);
  }
  // Two silent channels would also be equal, so the sum of the left side's magnitudes shows that
  // there was a signal.
  EXPECT_GT(energy, 100.0);

  auto s = source_open(six);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().description().channels, 6u);
  const Decoded sd = decode_all(s.value());
  ASSERT_EQ(sd.frames(), 4000u);
  // Count zero crossings of each side: 100 Hz left, 200 Hz right over half a second.
  int zl = 0, zr = 0;
  for (std::size_t i = 1; i < sd.frames(); ++i) {
    // Each term is 1 when the sign differs from that of the same side one frame earlier. A sine
    // crosses zero twice per period, so 100 Hz gives 100 crossings in half a second and 200 Hz
    // gives 200; swapped sides would exchange the counts.
    zl += (sd.samples[2 * i] >= 0) != (sd.samples[2 * i - 2] >= 0);
    zr += (sd.samples[2 * i + 1] >= 0) != (sd.samples[2 * i - 1] >= 0);
  }
  EXPECT_NEAR(zl, 100, 2);
  EXPECT_NEAR(zr, 200, 2);
}

// A float WAV written by hand: 44-byte header then the samples as given.
std::vector<std::uint8_t> float_wav(std::uint32_t rate, const std::vector<float>& interleaved_stereo) {
  std::vector<std::uint8_t> b;
  // The bytes are taken out by shifts, lowest first, so the file is little-endian as RIFF requires
  // whatever the host's byte order.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
  };
  const std::uint32_t data = static_cast<std::uint32_t>(interleaved_stereo.size() * 4);
  tag("RIFF");
  // The RIFF size leaves out the 8 bytes of the tag and of the size itself: 44 - 8 = 36 bytes of
  // header, plus the samples.
  u32(36 + data);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  // Format code 3 is IEEE float in WAV; the 2 after it is the channel count.
  u16(3);
  u16(2);
  u32(rate);
  // Bytes per second: 2 channels of 4 bytes make 8 bytes a frame, which is also the block size
  // written next.
  u32(rate * 8);
  u16(8);
  u16(32);
  tag("data");
  u32(data);
  for (float f : interleaved_stereo) {
    std::uint32_t bits;
    // Copies the float's bit pattern, so NaN and the infinities reach the file unchanged.
    std::memcpy(&bits, &f, 4);
    u32(bits);
  }
  return b;
}

TEST(AudioSource, NonFiniteSamplesBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto path = fixture_dir() / "nonfinite.wav";
  // Three stereo frames with a NaN and both infinities, spread over the two channels, each beside
  // a finite sample that has to come through untouched.
  write_bytes(path, float_wav(48000, {0.5f, nan, -inf, 0.25f, inf, -0.75f}));
  auto s = source_open(path);
  ASSERT_TRUE(s.ok()) << s.error().detail;
  const Decoded d = decode_all(s.value());
  // The infinities have to become 0 as well, not be clamped to full scale.
  EXPECT_EQ(d.samples, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.25f, 0.0f, -0.75f}));
}

TEST(AudioSource, SampleRatesOutsideTheSaneRangeAreRefused) {
  // 999 and 768001 lie one step outside the accepted range. 4000000000 does not fit a signed
  // 32-bit integer, so it also covers a rate that would turn negative in one.
  for (std::uint32_t rate : {4u, 999u, 768001u, 4000000000u}) {
    const auto path = fixture_dir() / ("rate" + std::to_string(rate) + ".wav");
    write_bytes(path, float_wav(rate, std::vector<float>(64, 0.1f)));
    auto s = source_open(path);
    ASSERT_FALSE(s.ok()) << rate;
    EXPECT_EQ(s.error().code, "audio.unsupported") << rate;
  }
  // Both bounds are themselves accepted, and the description must give them back unchanged.
  for (std::uint32_t rate : {1000u, 768000u}) {
    const auto path = fixture_dir() / ("rate" + std::to_string(rate) + ".wav");
    write_bytes(path, float_wav(rate, std::vector<float>(64, 0.1f)));
    auto s = source_open(path);
    ASSERT_TRUE(s.ok()) << rate;
    EXPECT_EQ(s.value().description().sample_rate, rate);
  }
}

TEST(AudioSource, SeekPastTheEndIsNotAnError) {
  const auto path = make_fixture("short.flac", "sox -D -n -r 8000 -b 16 -c 1 {out} synth 1 sine 300");
  auto s = source_open(path);
  ASSERT_TRUE(s.ok());
  // The file has 8000 frames, so frame 50000 lies far past its end. The seek still succeeds; the
  // end shows at the next read, which returns false and adds no samples.
  ASSERT_TRUE(source_seek(s.value(), 50000).ok());
  std::vector<float> out;
  auto r = source_read_block(s.value(), out);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value());
  EXPECT_TRUE(out.empty());
  // And the source is still usable afterwards.
  ASSERT_TRUE(source_seek(s.value(), 7990).ok());
  // From frame 7990 only 10 of the 100 frames asked for are left, which makes 20 samples.
  EXPECT_EQ(read_frames(s.value(), 100).size(), 20u);
}

TEST(AudioSource, TagsAndCover) {
  // A small picture made first, since both tagged files below take it as their second input.
  const auto png =
      make_fixture("cover.png", "ffmpeg -nostdin -y -f lavfi -i color=c=red:size=8x8 -frames:v 1 {out}");
  const std::string tags =
      " -metadata title=Titre -metadata artist=Artiste -metadata album=Album -metadata genre=Jazz"
      " -metadata date=2019-05-01 -metadata track=3/12 ";
  // Input 0 is the tone and input 1 the picture. The attached_pic disposition marks the video
  // stream as a cover, which is what read_tags() looks for.
  const auto flac = make_fixture(
      "tagged.flac", "ffmpeg -nostdin -y -f lavfi -i sine=duration=0.5 -i " + q(png) +
                         " -map 0 -map 1 -c:a flac -c:v png -disposition:v attached_pic" + tags + "{out}");
  // ID3v2.3 has no single frame for a full date, so here the year also depends on how FFmpeg puts
  // the date together when it reads the tags.
  const auto mp3 = make_fixture(
      "tagged.mp3", "ffmpeg -nostdin -y -f lavfi -i sine=duration=0.5 -i " + q(png) +
                        " -map 0 -map 1 -c:a libmp3lame -c:v png -id3v2_version 3" + tags + "{out}");
  for (const auto& path : {flac, mp3}) {
    auto s = source_open(path);
    ASSERT_TRUE(s.ok()) << path;
    const SourceDescription& d = s.value().description();
    EXPECT_EQ(d.title, "Titre") << path;
    EXPECT_EQ(d.artist, "Artiste");
    EXPECT_EQ(d.album, "Album");
    EXPECT_EQ(d.genre, "Jazz");
    // Taken from the first four digits of 2019-05-01; likewise the track below is the part of 3/12
    // before the slash.
    EXPECT_EQ(d.year, 2019u) << path;
    EXPECT_EQ(d.track, 3u);
    ASSERT_TRUE(d.cover.has_value()) << path;
    EXPECT_EQ(d.cover->media_type, "image/png");
    ASSERT_GT(d.cover->bytes.size(), 8u);
    // Every PNG file starts with these four bytes, so the picture was stored as it is, not
    // decoded. The size check before this keeps the comparison inside the data.
    EXPECT_EQ(0, std::memcmp(d.cover->bytes.data(), "\x89PNG", 4));
    // The picture is not audio: decoding still works.
    EXPECT_GT(decode_all(s.value()).frames(), 20000u);
  }
}

// Calls the two parsers directly, without a file. The rejected years are too short, not numeric,
// zero, or broken by a letter within the first four characters.
TEST(Tags, YearAndTrackTexts) {
  EXPECT_EQ(detail::year_from_date("2019-05-01"), 2019u);
  EXPECT_EQ(detail::year_from_date("1999"), 1999u);
  EXPECT_EQ(detail::year_from_date("19"), std::nullopt);
  EXPECT_EQ(detail::year_from_date("abcd"), std::nullopt);
  EXPECT_EQ(detail::year_from_date("0000"), std::nullopt);
  EXPECT_EQ(detail::year_from_date("20x9"), std::nullopt);
  EXPECT_EQ(detail::track_from_text("7"), 7u);
  EXPECT_EQ(detail::track_from_text("7/12"), 7u);
  // The largest 32-bit value is accepted and the next one refused rather than wrapped to 0.
  EXPECT_EQ(detail::track_from_text("4294967295"), 4294967295u);
  EXPECT_EQ(detail::track_from_text("4294967296"), std::nullopt);
  EXPECT_EQ(detail::track_from_text("0"), std::nullopt);
  EXPECT_EQ(detail::track_from_text("x"), std::nullopt);
}

// For tests that set a fallback resolver. Clearing it in TearDown keeps it out of later tests, and
// matters for lifetime too: the resolvers capture locals of the test body by reference, which are
// gone once the body returns.
class Fallback : public ::testing::Test {
 protected:
  void TearDown() override { source_set_fallback({}); }
};

TEST_F(Fallback, AnUnsupportedFileOpensAsItsSubstitute) {
  const auto opus =
      make_fixture("song.opus", "ffmpeg -nostdin -y -f lavfi -i sine=duration=1 -c:a libopus {out}");
  const auto proxy = make_fixture("song.proxy.flac",
                                  "ffmpeg -nostdin -y -f lavfi -i sine=duration=1 "
                                  "-metadata title=Proxy -c:a flac {out}");
  std::atomic<int> calls{0};
  // Counts its calls, so the test can tell when the resolver was asked. It answers for one file,
  // throws for another and gives nothing for the rest.
  source_set_fallback([&](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
    ++calls;
    if (p == opus) return proxy;
    if (p.filename() == "throws.opus") throw std::runtime_error("lookup failed");
    return std::nullopt;
  });
  auto s = source_open(opus);
  ASSERT_TRUE(s.ok()) << s.error().detail;
  // Codec, title and path all come from the substitute, so callers see the file that is really
  // being read and not the one they asked for.
  EXPECT_EQ(s.value().description().codec, "flac");
  EXPECT_EQ(s.value().description().title, "Proxy");
  EXPECT_EQ(s.value().description().path, proxy);
  // One question for the whole open: the substitute's own opening does not ask the resolver again.
  EXPECT_EQ(calls, 1);

  // The import and probing open the file itself.
  auto skip = source_open(opus, SourceFallback::Skip);
  ASSERT_FALSE(skip.ok());
  EXPECT_EQ(skip.error().code, "audio.unsupported");
  EXPECT_EQ(calls, 1);

  // Only "audio.unsupported" asks the resolver.
  auto missing = source_open(fixture_dir() / "missing.opus");
  EXPECT_EQ(missing.error().code, "audio.openFailed");
  EXPECT_EQ(calls, 1);

  // No answer, and a lookup that throws, leave the first error.
  copy_to(opus, fixture_dir() / "throws.opus");
  auto thrown = source_open(fixture_dir() / "throws.opus");
  ASSERT_FALSE(thrown.ok());
  // The exception must not leave source_open; the caller sees the error it would have had without
  // a resolver.
  EXPECT_EQ(thrown.error().code, "audio.unsupported");
}

TEST_F(Fallback, AnEndedSubstituteReopensTheSubstitute) {
  const auto opus =
      make_fixture("end.opus", "ffmpeg -nostdin -y -f lavfi -i sine=duration=1 -c:a libopus {out}");
  const auto proxy = make_fixture("end.proxy.flac", "sox -D -n -r 8000 -b 16 -c 1 {out} synth 1 sine 300");
  source_set_fallback([&](const std::filesystem::path&) { return std::optional(proxy); });
  auto s = source_open(opus);
  ASSERT_TRUE(s.ok());
  // Reads the substitute to its end, so that the seek below starts from an ended source. One
  // second at 8000 Hz gives the 8000 frames, a length that tells it from the file asked for.
  const Decoded all = decode_all(s.value());
  ASSERT_EQ(all.frames(), 8000u);
  source_set_fallback({});  // the reopen must not need the resolver
  ASSERT_TRUE(source_seek(s.value(), 4000).ok());
  const auto got = read_frames(s.value(), 100);
  ASSERT_EQ(got.size(), 200u);
  // Frame 4000 starts at sample 8000 of the interleaved reference, and 100 frames are 200 samples.
  EXPECT_EQ(0, std::memcmp(got.data(), all.samples.data() + 8000, 200 * sizeof(float)));
}

}  // namespace
}  // namespace zv::audio

namespace zv::audio {
namespace {

using namespace zv::audio::testing;

// Zeroes the payload of ADTS frames [first, first + count), keeping their headers: each such packet then
// fails to decode as malformed data.
void corrupt_adts(std::vector<std::uint8_t>& data, std::size_t first, std::size_t count) {
  // Walks the stream header by header, as ADTS has no table of its packets. An ASSERT that fails
  // here returns from this helper only, and the calling test goes on.
  std::size_t pos = 0, index = 0;
  while (pos + 7 <= data.size()) {
    ASSERT_EQ(data[pos], 0xFF);
    // The 13-bit length is spread over three header bytes and counts the header too. A length of
    // 300 has 0 in the low bits of byte 3, 37 in byte 4 and 4 in the top bits of byte 5: 37 * 8 +
    // 4 = 300.
    const std::size_t len = ((data[pos + 3] & 3u) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5);
    // A length of 7 or less would leave no payload to zero, and 0 would keep the loop in place for
    // good.
    ASSERT_GT(len, 7u);
    // A count of 0 matches no packet, which is how the unused second run in the test below has no
    // effect.
    if (index >= first && index < first + count)
      for (std::size_t k = pos + 7; k < pos + len && k < data.size(); ++k) data[k] = 0;
    pos += len;
    ++index;
  }
}

// Decodes the whole file and gives its length in frames. An error from opening or reading is
// returned instead of failing the test, so callers can check its code.
AudioResult<std::size_t> decode_frames(const std::filesystem::path& p) {
  ZV_TRY_ASSIGN(AudioSource src, source_open(p));
  std::vector<float> out;
  for (;;) {
    ZV_TRY_ASSIGN(const bool more, source_read_block(src, out));
    if (!more) return out.size() / 2;
  }
}

TEST(AudioSource, SixtyFourMalformedPacketsInARowAreSkippedTheNextOneFails) {
  const auto clean = make_fixture("clean.aac",
                                  "ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=4 "
                                  "-ac 2 -c:a aac -aac_pns 0 {out}");
  const std::vector<std::uint8_t> bytes = read_bytes(clean);
  auto whole = decode_frames(clean);
  ASSERT_TRUE(whole.ok());
  const struct {
    const char* name;
    // A first of 10 and a count of 64 damage packets 10 to 73. In the last case packet 74 is left
    // whole and 75 to 138 are damaged: 128 bad packets in all, but never more than 64 in a row.
    // The 4 s fixture has about 172 packets, so good audio follows.
    std::size_t runs[2][2];  // (first, count) pairs
    bool fails;
  } cases[] = {
      {"bad64.aac", {{10, 64}, {0, 0}}, false},
      {"bad65.aac", {{10, 65}, {0, 0}}, true},
      {"bad64x2.aac", {{10, 64}, {75, 64}}, false},  // one good packet between the runs restarts the count
  };
  for (const auto& c : cases) {
    auto data = bytes;
    // Packet lengths are left as they were, so the second run's index still counts from the same
    // headers.
    for (const auto& run : c.runs) corrupt_adts(data, run[0], run[1]);
    const auto path = fixture_dir() / c.name;
    write_bytes(path, data);
    auto r = decode_frames(path);
    if (c.fails) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().code, "audio.decodeFailed");
      EXPECT_FALSE(r.error().detail.empty());
      EXPECT_NE(r.error().detail.front(), '[') << "the decoder's words, without the library's prefix";
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().detail;
      // The malformed packets have to cost some audio, or the damage did not reach the decoder.
      EXPECT_LT(r.value(), whole.value()) << c.name;
    }
  }
}

// Whatever the decoder answers for a packet it refuses, the packet is skipped (65 in a row still end the
// stream): the audio after it is FFmpeg's full decode, and a render from 0 reads it too.
TEST(AudioSource, APacketTheDecoderRefusesWithAnyErrorIsSkipped) {
  const auto clean = make_fixture("stray-clean.aac",
                                  "ffmpeg -nostdin -y -f lavfi -i anoisesrc=d=12:c=pink:a=0.4:r=44100 "
                                  "-ac 2 -c:a aac -aac_pns 0 -b:a 128k {out}");
  const std::vector<std::uint8_t> bytes = read_bytes(clean);
  const struct {
    const char* name;
    bool not_implemented;
    std::size_t count;
    bool fails;
  } cases[] = {
      {"stray-ni.aac", true, 1, false},
      {"stray-invalid.aac", false, 1, false},
      {"stray-ni-64.aac", true, 64, false},
      {"stray-ni-65.aac", true, 65, true},
  };
  for (const auto& c : cases) {
    const auto path = fixture_dir() / c.name;
    // Packet 172 begins about 4 s into the 12 s of noise (172 * 1024 / 44100), so there is good
    // audio on both sides of the strays.
    write_bytes(path, with_strays(bytes, 172, c.count, c.not_implemented));
    auto opened = source_open(path);
    ASSERT_TRUE(opened.ok()) << c.name;
    std::vector<float> got;
    // Starts as true only to enter the loop, which ends on the first error or at the end of the
    // stream. The result is kept so that the two can be told apart afterwards.
    AudioResult<bool> more = true;
    while (more.ok() && more.value()) more = source_read_block(opened.value(), got);
    if (c.fails) {
      ASSERT_FALSE(more.ok()) << c.name;
      EXPECT_EQ(more.error().code, "audio.decodeFailed");
      continue;
    }
    ASSERT_TRUE(more.ok()) << c.name << ": " << more.error().detail;
    // Skipped packets in the middle do not count as an early end; ended_early has to stay empty.
    EXPECT_TRUE(opened.value().description().ended_early.empty()) << c.name;
    // Made afresh: the stray's bytes are this test's, not a cached fixture's.
    const auto raw = fixture_dir() / (std::string(c.name) + ".f32");
    ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + q(path) + " -f f32le -ac 2 " + q(raw))) << c.name;
    std::ifstream rf(raw, std::ios::binary);
    std::vector<float> want(std::filesystem::file_size(raw) / sizeof(float));
    rf.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * sizeof(float)));
    // The lengths are compared first, so a lost or doubled packet is reported as a count of frames
    // and not just as samples that differ.
    ASSERT_EQ(got.size() / 2, want.size() / 2) << c.name << ": frames against ffmpeg's full decode";
    EXPECT_TRUE(got == want) << c.name;
    // The source has run to its end, so this also checks that the strays are skipped the same way
    // after going back to the start.
    ASSERT_TRUE(source_seek(opened.value(), 0).ok());
    EXPECT_TRUE(decode_all(opened.value()).samples == want) << c.name << " read again from 0";
  }
}

// A few stray bytes after the last packet, or a last packet cut short, end the stream where the good
// audio ends (with the reason kept for the log) instead of refusing the whole file; a file with no
// decodable audio at all is still refused.
TEST(AudioSource, ATornTailEndsTheStreamWhereTheGoodAudioEnds) {
  struct Fixture {
    const char* name;
    const char* args;
  };
  const Fixture formats[] = {
      {"tail.aac", "-c:a aac -aac_pns 0"}, {"tail.mp3", "-c:a libmp3lame"}, {"tail.flac", "-c:a flac"},
      {"tail.ogg", "-c:a libvorbis"},      {"tail.wav", "-c:a pcm_s16le"},
  };
  for (const Fixture& fmt : formats) {
    const auto clean =
        make_fixture(fmt.name, std::string("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=2 "
                                           "-ac 2 ") +
                                   fmt.args + " {out}");
    std::ifstream f(clean, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    auto whole = decode_frames(clean);
    ASSERT_TRUE(whole.ok()) << fmt.name;
    struct Damage {
      const char* what;
      std::vector<std::uint8_t> data;
      std::uint64_t at_least;  // a cut Ogg page loses the whole page, up to a second here
    };
    std::vector<Damage> damages;
    // The added bytes run 0xff, 0xee, 0xdd and so on. The first is also how an MP3 or ADTS header
    // begins, and even the longest tail is no more than an ADTS header's 7 bytes.
    for (std::size_t tail : {1u, 5u, 7u}) {
      auto d = bytes;
      for (std::size_t i = 0; i < tail; ++i) d.push_back(static_cast<std::uint8_t>(0xff - 17 * i));
      // Up to 2048 frames may be lost at the end; the file's 2 s are about 88,200 frames, so the
      // subtraction stays above zero.
      damages.push_back({"tail", std::move(d), whole.value() - 2048});
    }
    damages.push_back(
        {"cut", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 100), whole.value() / 4});
    for (std::size_t k = 0; k < damages.size(); ++k) {
      // The index in the name is relied on further down: 0 to 2 are the tails of 1, 5 and 7 bytes
      // and 3 is the cut, so 1-tail.aac is the ADTS file with 5 bytes added.
      const auto path = fixture_dir() / (std::to_string(k) + "-" + fmt.name);
      write_bytes(path, damages[k].data);
      auto r = decode_frames(path);
      ASSERT_TRUE(r.ok()) << fmt.name << " " << damages[k].what << " " << k << ": " << r.error().detail;
      EXPECT_GE(r.value(), damages[k].at_least) << fmt.name << " " << damages[k].what << " " << k;
      // An upper bound as well, since stray bytes must not turn into a long run of made-up audio.
      EXPECT_LE(r.value(), whole.value() + 4096) << fmt.name << " " << k;
    }
  }
  // The reason is kept for the log: the ADTS file with a 5-byte tail, beside the clean one and copies of
  // it padded with zero bytes, which end where the clean one does and say nothing.
  const auto clean_aac = make_fixture(
      "tail.aac",
      "ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=2 -ac 2 -c:a aac -aac_pns 0 {out}");
  // Each path goes with whether a reason is expected. The clean file must come before the padded
  // ones, because the loop below takes clean_frames from it and compares the later files with
  // that.
  std::vector<std::pair<std::filesystem::path, bool>> reasons{{fixture_dir() / "1-tail.aac", true},
                                                              {clean_aac, false}};
  for (const std::size_t zeros : {1u, 7u, 9u, 4096u}) {
    std::ifstream f(clean_aac, std::ios::binary);
    std::vector<std::uint8_t> padded((std::istreambuf_iterator<char>(f)), {});
    padded.resize(padded.size() + zeros, 0);
    reasons.emplace_back(fixture_dir() / ("zeros" + std::to_string(zeros) + ".aac"), false);
    write_bytes(reasons.back().first, padded);
  }
  std::size_t clean_frames = 0;
  for (const auto& [path, reason] : reasons) {
    auto src = source_open(path);
    ASSERT_TRUE(src.ok());
    std::vector<float> out;
    for (;;) {
      auto more = source_read_block(src.value(), out);
      ASSERT_TRUE(more.ok());
      if (!more.value()) break;
    }
    // ended_early has to hold text exactly when a reason is expected.
    EXPECT_EQ(src.value().description().ended_early.empty(), !reason) << path;
    if (path == clean_aac) clean_frames = out.size() / 2;
    if (!reason && path != clean_aac) {
      EXPECT_EQ(out.size() / 2, clean_frames) << path;
    }
  }
  // Nothing but noise after an ADTS header's first bytes: no audio, refused.
  std::vector<std::uint8_t> junk{0xff, 0xf1, 0x50, 0x80, 0x02, 0x1f, 0xfc};
  // Filled with a byte that cannot begin another ADTS header, so no second packet is ever found.
  junk.resize(4096, 0x5a);
  write_bytes(fixture_dir() / "junk.aac", junk);
  EXPECT_FALSE(decode_frames(fixture_dir() / "junk.aac").ok());
}

// Seeded mutants of every container: opening, decoding and seeking each one ends (an error or audio of a
// sane length), never a crash, a runaway stream or, in the sanitizer build, a memory fault.
TEST(AudioSource, MutatedFilesFailOrDecodeButNeverRunAway) {
  const char* const formats[][2] = {
      {"mut.aac", "-c:a aac -aac_pns 0"}, {"mut.mp3", "-c:a libmp3lame"}, {"mut.flac", "-c:a flac"},
      {"mut.ogg", "-c:a libvorbis"},      {"mut.wav", "-c:a pcm_s16le"},  {"mut.m4a", "-c:a aac"},
      {"mut.aiff", "-c:a pcm_s16be"},
  };
  // A fixed seed makes the mutants repeat from run to run. All of them draw from this one
  // generator, and a file that opens draws once more for its seek, so a change in what opens or in
  // the order of draws alters every later mutant.
  std::mt19937 rng(20261216);
  for (const auto& fmt : formats) {
    const auto clean = make_fixture(fmt[0], std::string("ffmpeg -nostdin -y -f lavfi -i "
                                                        "sine=frequency=440:duration=0.5 -ac 2 ") +
                                                fmt[1] + " {out}");
    std::ifstream f(clean, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    // Also keeps the remainders by data.size() below from dividing by zero.
    ASSERT_GT(bytes.size(), 64u) << fmt[0];
    // Eight mutants of each of the three kinds for every format.
    for (int m = 0; m < 24; ++m) {
      std::vector<std::uint8_t> data = bytes;
      switch (m % 3) {
        case 0:  // a few bytes changed, the header included
          // Between 1 and 16 changes; the same position may be drawn twice.
          for (int k = 0, n = 1 + static_cast<int>(rng() % 16); k < n; ++k)
            data[rng() % data.size()] = static_cast<std::uint8_t>(rng());
          break;
        case 1:  // cut anywhere
          // The new length runs from 0 to one less than the old, so the file always gets shorter
          // and may end up empty.
          data.resize(rng() % data.size());
          break;
        default:  // a run of noise in the middle
          // Up to 256 bytes, fewer when the start lies close to the end of the file.
          for (std::size_t at = rng() % data.size(), k = 0; k < 256 && at + k < data.size(); ++k)
            data[at + k] = static_cast<std::uint8_t>(rng());
      }
      const auto path = fixture_dir() / (std::to_string(m) + "-" + fmt[0]);
      write_bytes(path, data);
      auto src = source_open(path);
      // A refusal is a valid outcome for a mutant; only those that open go on to be read.
      if (!src.ok()) continue;
      std::vector<float> out;
      std::size_t blocks = 0;
      // The limit turns an endless stream into a failed check after the loop instead of a test
      // that hangs.
      for (; blocks < 100000; ++blocks) {
        auto more = source_read_block(src.value(), out);
        // An error and a normal end are both accepted here, as long as one of them comes.
        if (!more.ok() || !more.value()) break;
        // A damaged header may declare another rate: bounded by 10 s of audio at the highest accepted one.
        ASSERT_LT(out.size() / 2, 10u * 768000u) << path;
      }
      EXPECT_LT(blocks, 100000u) << path;
      (void)source_seek(src.value(), rng() % 30000);
      // Emptied so that the block read after the seek starts from nothing. The results of that
      // seek and read are dropped: they may fail, but they have to return.
      out.clear();
      (void)source_read_block(src.value(), out);
    }
  }
}

// Given a length, the file ends there for the decoder: a file that has grown since (a raw stream that
// reads on into whatever follows) decodes as the bytes up to that length, after a reopening too.
TEST(AudioSource, AGivenLengthIsWhereTheFileEnds) {
  struct Kind {
    const char* name;
    const char* args;
  };
  const Kind kinds[] = {{"grown.mp3", "-c:a libmp3lame -b:a 128k"}, {"grown.aac", "-c:a aac -aac_pns 0"}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const auto first = make_fixture(
        kind.name, std::string("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=2 -ac 2 ") +
                       kind.args + " {out}");
    std::ifstream f(first, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    // Taken before the bytes are doubled, so it stays the length of the first copy.
    const std::uint64_t length = bytes.size();
    bytes.insert(bytes.end(), bytes.begin(), bytes.end());
    const auto grown = fixture_dir() / (std::string("twice-") + kind.name);
    write_bytes(grown, bytes);

    auto alone = source_open(first);
    ASSERT_TRUE(alone.ok());
    const Decoded expected = decode_all(alone.value());
    auto whole = source_open(grown);
    ASSERT_TRUE(whole.ok());
    // Without a length the decoder reads on into the second copy. More than one and a half times
    // the frames proves that, and so that the bounded reads below stop because of their length.
    EXPECT_GT(decode_all(whole.value()).frames(), expected.frames() * 3 / 2);

    auto bounded = source_open(grown, SourceFallback::Skip, length);
    ASSERT_TRUE(bounded.ok());
    // Equal in every sample, not just in length: the bytes past the limit must not touch the last
    // packets either.
    EXPECT_EQ(decode_all(bounded.value()).samples, expected.samples);
    ASSERT_TRUE(source_seek(bounded.value(), 0).ok());  // ended: reopens the file
    EXPECT_EQ(decode_all(bounded.value()).samples, expected.samples);
  }
}

}  // namespace
}  // namespace zv::audio
