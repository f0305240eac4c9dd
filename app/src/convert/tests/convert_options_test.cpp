// The option check and the ffmpeg arguments, against golden lists.
#include <gtest/gtest.h>

#include "app/src/convert/convert_options.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// Checks conversion options in three ways: which combinations pass validation, how they are read
// from and written to JSON, and which ffmpeg arguments they produce. Small helpers build the
// options and turn a validation result into text, so passes and errors compare as plain strings.
// Most tests walk a table of cases and print the failing row's input. No ffmpeg runs here;
// argument lists are compared element by element, so their order matters.
ConvertOptions opts(Codec c, std::uint32_t bitrate, std::optional<std::uint32_t> rate, Depth d, Channels ch,
                    std::uint8_t compression) {
  return ConvertOptions{c, bitrate, rate, d, ch, compression};
}

// Gives "ok" for a pass, otherwise the whole error as JSON, so a row checks the code and the
// detail together.
std::string check(const ConvertOptions& o) {
  auto r = convert_options_validate(o);
  return r.ok() ? "ok" : json_write(apperror_to_json_value(r.error()));
}

// The detail is inserted without escaping, so it has to be a plain word such as bitrate.
std::string invalid(const char* detail) {
  return std::string(R"({"code":"convert.invalidOptions","params":{"detail":")") + detail + "\"}}";
}

// Rows with two faults fix the order of the checks: Mp3 at 288 and 88200 breaks both limits and
// must report the bitrate. Other rows show which limits a codec ignores: Flac accepts a bitrate of
// 0 and Mp3 accepts F32, yet a compression of 9 is refused even for Mp3.
TEST(ConvertOptions, CheckFollowsTheCodecLimitsInOrder) {
  using enum Codec;
  struct Case {
    ConvertOptions o;
    std::string want;
  } cases[] = {
      {opts(Mp3, 320, 48000, Depth::S16, Channels::Keep, 5), "ok"},
      {opts(Mp3, 192, 88200, Depth::S16, Channels::Keep, 5), invalid("sampleRate")},
      {opts(Aac, 192, 96000, Depth::S16, Channels::Keep, 5), "ok"},
      {opts(Aac, 192, 176400, Depth::S16, Channels::Keep, 5), invalid("sampleRate")},
      {opts(Ogg, 192, 192000, Depth::S16, Channels::Keep, 5), "ok"},
      {opts(Ogg, 192, 44101, Depth::S16, Channels::Keep, 5), invalid("sampleRate")},
      {opts(Mp3, 288, 44100, Depth::S16, Channels::Keep, 5), invalid("bitrate")},
      {opts(Mp3, 288, 88200, Depth::S16, Channels::Keep, 5), invalid("bitrate")},
      {opts(Flac, 0, std::nullopt, Depth::S24, Channels::Keep, 5), "ok"},
      {opts(Flac, 192, std::nullopt, Depth::F32, Channels::Keep, 5), invalid("depth")},
      {opts(Alac, 192, std::nullopt, Depth::F32, Channels::Keep, 5), invalid("depth")},
      {opts(Aiff, 192, std::nullopt, Depth::F32, Channels::Keep, 5), invalid("depth")},
      {opts(Wav, 192, std::nullopt, Depth::F32, Channels::Keep, 5), "ok"},
      {opts(Mp3, 192, std::nullopt, Depth::F32, Channels::Keep, 5), "ok"},
      {opts(Mp3, 192, std::nullopt, Depth::S16, Channels::Keep, 9), invalid("compression")},
      {opts(Flac, 192, std::nullopt, Depth::S16, Channels::Keep, 8), "ok"},
      {opts(Flac, 192, 192000, Depth::S16, Channels::Keep, 9), invalid("compression")},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.o), c.want) << json_write(convert_options_to_value(c.o));
}

// In an object the sample rate may be null or absent and unknown members are skipped, but a
// missing compression or a repeated codec is refused. An array is read by position, so leaving out
// the rate makes it invalid. A compression of 256 is refused because it does not fit the 8-bit
// field.
TEST(ConvertOptions, ReadsObjectsAndArraysStrictly) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"codec":"mp3","bitrate":192,"sampleRate":null,"depth":"s16","channels":"keep","compression":5})",
       true},
      {R"({"codec":"mp3","bitrate":192,"depth":"s16","channels":"keep","compression":5,"other":[1]})", true},
      {R"(["flac",0,44100,"s24","stereo",8])", true},
      {R"(["flac",0,"s24","stereo",8])", false},
      {R"({"codec":"mp3","bitrate":192,"depth":"s16","channels":"keep"})", false},
      {R"({"codec":"mp3","codec":"mp3","bitrate":192,"depth":"s16","channels":"keep","compression":5})",
       false},
      {R"({"codec":"opus","bitrate":192,"depth":"s16","channels":"keep","compression":5})", false},
      {R"({"codec":"mp3","bitrate":192.5,"depth":"s16","channels":"keep","compression":5})", false},
      {R"({"codec":"mp3","bitrate":-1,"depth":"s16","channels":"keep","compression":5})", false},
      {R"({"codec":"mp3","bitrate":192,"depth":"s16","channels":"keep","compression":256})", false},
      {R"({"codec":{"mp3":null},"bitrate":192,"depth":"s16","channels":"keep","compression":5})", false},
  };
  for (const auto& c : cases) {
    auto v = json_parse(c.json);
    // The text itself must parse, even with the repeated member, so that a refusal can only come
    // from the options reader.
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(convert_options_from_value(v.value()).ok(), c.ok) << c.json;
  }
}

TEST(ConvertOptions, WrittenWithSortedMembersAndReadBack) {
  const ConvertOptions o = opts(Codec::Ogg, 160, std::nullopt, Depth::S24, Channels::Mono, 3);
  const JsonValue v = convert_options_to_value(o);
  // Members come out in alphabetical order, and an unset sample rate is written as null instead of
  // being dropped. Reading that null back must give an unset rate again.
  EXPECT_EQ(
      json_write(v),
      R"({"bitrate":160,"channels":"mono","codec":"ogg","compression":3,"depth":"s24","sampleRate":null})");
  auto back = convert_options_from_value(v);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), o);
}

using Args = std::vector<std::string>;

TEST(FfmpegOutputArgs, GoldenLists) {
  // Takes the first audio stream, then copies tags from the container and from that audio stream,
  // since some formats such as Ogg keep their tags on the stream.
  const Args head = {"-map", "0:a:0", "-map_metadata", "0", "-map_metadata", "0:s:a:0"};
  // The question mark makes the picture optional, so a source without one still converts. The
  // picture is copied unchanged and marked as cover art.
  const Args head_cover = {
      "-map",         "0:a:0",         "-map", "0:v:0?",        "-c:v",   "copy", "-disposition:v:0",
      "attached_pic", "-map_metadata", "0",    "-map_metadata", "0:s:a:0"};
  // The first list is taken by value, so appending to it leaves the shared head intact for the
  // other rows.
  auto with = [](Args a, const Args& tail) {
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  // Triangular dither appears for 16-bit output of Flac, Alac, Wav and Aiff, but not for Mp3, Aac
  // or Ogg. When a rate is set too, both settings share one filter, as in
  // aresample=osr=22050:dither_method=triangular, because ffmpeg would let a second -af replace
  // the first. Flac has no float format, so F32 becomes s32 with 24 significant bits. The
  // compression level reaches the arguments for Flac alone.
  struct Case {
    ConvertOptions o;
    bool cover;
    Args want;
  } cases[] = {
      {opts(Codec::Mp3, 192, 44100, Depth::S16, Channels::Mono, 5), true,
       with(head_cover, {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "3", "-af",
                         "aresample=osr=44100", "-ar", "44100", "-ac", "1", "-f", "mp3"})},
      {opts(Codec::Flac, 192, std::nullopt, Depth::S16, Channels::Keep, 8), false,
       with(head, {"-c:a", "flac", "-compression_level", "8", "-sample_fmt", "s16", "-af",
                   "aresample=dither_method=triangular", "-f", "flac"})},
      {opts(Codec::Flac, 192, std::nullopt, Depth::F32, Channels::Keep, 5), false,
       with(head, {"-c:a", "flac", "-compression_level", "5", "-sample_fmt", "s32", "-bits_per_raw_sample",
                   "24", "-f", "flac"})},
      {opts(Codec::Alac, 192, 96000, Depth::S24, Channels::Stereo, 5), true,
       with(head_cover, {"-c:a", "alac", "-sample_fmt", "s32p", "-bits_per_raw_sample", "24", "-af",
                         "aresample=osr=96000", "-ar", "96000", "-ac", "2", "-f", "ipod"})},
      {opts(Codec::Alac, 192, std::nullopt, Depth::S16, Channels::Keep, 5), false,
       with(head, {"-c:a", "alac", "-sample_fmt", "s16p", "-af", "aresample=dither_method=triangular", "-f",
                   "ipod"})},
      {opts(Codec::Wav, 192, 22050, Depth::S16, Channels::Mono, 5), false,
       with(head, {"-c:a", "pcm_s16le", "-rf64", "auto", "-af",
                   "aresample=osr=22050:dither_method=triangular", "-ar", "22050", "-ac", "1", "-f", "wav"})},
      {opts(Codec::Wav, 192, std::nullopt, Depth::F32, Channels::Keep, 5), false,
       with(head, {"-c:a", "pcm_f32le", "-rf64", "auto", "-f", "wav"})},
      {opts(Codec::Wav, 192, std::nullopt, Depth::S24, Channels::Keep, 5), false,
       with(head, {"-c:a", "pcm_s24le", "-rf64", "auto", "-f", "wav"})},
      {opts(Codec::Aac, 256, std::nullopt, Depth::S16, Channels::Keep, 5), false,
       with(head, {"-c:a", "aac", "-b:a", "256k", "-f", "ipod"})},
      {opts(Codec::Ogg, 64, 48000, Depth::S16, Channels::Stereo, 5), false,
       with(head, {"-c:a", "libvorbis", "-b:a", "64k", "-af", "aresample=osr=48000", "-ar", "48000", "-ac",
                   "2", "-f", "ogg"})},
      {opts(Codec::Aiff, 320, std::nullopt, Depth::S24, Channels::Keep, 2), false,
       with(head, {"-c:a", "pcm_s24be", "-f", "aiff"})},
      {opts(Codec::Aiff, 320, std::nullopt, Depth::S16, Channels::Keep, 2), false,
       with(head, {"-c:a", "pcm_s16be", "-af", "aresample=dither_method=triangular", "-f", "aiff"})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ffmpeg_output_args(c.o, c.cover), c.want) << json_write(convert_options_to_value(c.o));
}

// Aac and Alac share m4a, matching the ipod container both use in the lists above, so the
// extension alone does not identify the codec.
TEST(FfmpegOutputArgs, ExtensionsByCodec) {
  const std::pair<Codec, const char*> cases[] = {
      {Codec::Mp3, "mp3"},  {Codec::Aac, "m4a"}, {Codec::Ogg, "ogg"},  {Codec::Flac, "flac"},
      {Codec::Alac, "m4a"}, {Codec::Wav, "wav"}, {Codec::Aiff, "aiff"}};
  for (auto [c, ext] : cases) EXPECT_EQ(codec_extension(c), ext);
}

}  // namespace
}  // namespace zv
