// The options record, its check and the ffmpeg arguments.
#include "app/src/convert/convert_options.h"

#include <algorithm>
#include <array>

#include "zorvane-base/src/json/json_decode.h"

namespace zv {

namespace {

// The order must follow the Codec enum, since these names are indexed by its value and read back
// by position: "flac" is entry 3, as Codec::Flac is. The depth and channel names follow their
// enums in the same way.
constexpr std::array<std::string_view, 7> kCodecNames = {"mp3", "aac", "ogg", "flac", "alac", "wav", "aiff"};
constexpr std::array<std::string_view, 3> kDepthNames = {"s16", "s24", "f32"};
constexpr std::array<std::string_view, 3> kChannelNames = {"keep", "mono", "stereo"};

constexpr std::array<std::uint32_t, 8> kBitrates = {64, 96, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 8> kSampleRates = {22050, 32000, 44100,  48000,
                                                       88200, 96000, 176400, 192000};

// The position of the text in `names` is cast to the enum, so "s24" at index 1 becomes Depth::S24.
// A list in another order would decode to the wrong value without an error.
template <typename E, std::size_t N>
JsonResult<E> read_enum(const JsonValue& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return Err{json_invalid_type(v, "a string")};
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, std::span<const std::string_view>(names)));
  return static_cast<E>(i);
}

// `detail` is the JSON name of the member refused.
AppError invalid(std::string_view detail) {
  return apperror_add_param_str(app_error_new("convert.invalidOptions"), "detail", detail);
}

// The highest rate in Hz accepted for a codec: 88200 passes for AAC and is refused for MP3.
std::uint32_t rate_ceiling(Codec c) {
  switch (c) {
    case Codec::Mp3:
      return 48000;
    case Codec::Aac:
      return 96000;
    default:
      return 192000;
  }
}

}  // namespace

std::string_view codec_name(Codec c) {
  return kCodecNames[static_cast<std::size_t>(c)];
}
std::string_view depth_name(Depth d) {
  return kDepthNames[static_cast<std::size_t>(d)];
}
std::string_view channels_name(Channels c) {
  return kChannelNames[static_cast<std::size_t>(c)];
}
bool codec_lossy(Codec c) {
  return c == Codec::Mp3 || c == Codec::Aac || c == Codec::Ogg;
}

// Checks only types and number widths, and stops at the first member that fails. A bitrate of 100
// decodes here and is refused later by convert_options_validate.
JsonResult<ConvertOptions> convert_options_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(JsonRecord r,
                JsonRecord::open(v, "struct ConvertOptions",
                                 {"codec", "bitrate", "sampleRate", "depth", "channels", "compression"}));
  ConvertOptions o;
  ZV_TRY_ASSIGN(o.codec,
                r.required("codec", [](const JsonValue& e) { return read_enum<Codec>(e, kCodecNames); }));
  ZV_TRY_ASSIGN(o.bitrate, r.required("bitrate", json_u32));
  ZV_TRY_ASSIGN(o.sample_rate, r.optional<std::uint32_t>("sampleRate", json_u32));
  ZV_TRY_ASSIGN(o.depth,
                r.required("depth", [](const JsonValue& e) { return read_enum<Depth>(e, kDepthNames); }));
  ZV_TRY_ASSIGN(o.channels, r.required("channels", [](const JsonValue& e) {
    return read_enum<Channels>(e, kChannelNames);
  }));
  ZV_TRY_ASSIGN(o.compression, r.required("compression", json_u8));
  return o;
}

JsonValue convert_options_to_value(const ConvertOptions& o) {
  JsonValue v = JsonValue::object();
  v.set("bitrate", o.bitrate);
  v.set("channels", std::string(channels_name(o.channels)));
  v.set("codec", std::string(codec_name(o.codec)));
  v.set("compression", o.compression);
  v.set("depth", std::string(depth_name(o.depth)));
  v.set("sampleRate", JsonValue::opt(o.sample_rate));
  return v;
}

// Members a codec does not use are mostly let through: an MP3 with depth F32 passes, and so does a
// FLAC with any bitrate. Compression is the exception.
AppResult<void> convert_options_validate(const ConvertOptions& o) {
  if (codec_lossy(o.codec) && std::ranges::find(kBitrates, o.bitrate) == kBitrates.end())
    return Err{invalid("bitrate")};
  // A rate must be in the table and under the codec's ceiling: 96000 is listed, yet fails for MP3.
  // No rate at all is valid.
  if (o.sample_rate && (std::ranges::find(kSampleRates, *o.sample_rate) == kSampleRates.end() ||
                        *o.sample_rate > rate_ceiling(o.codec)))
    return Err{invalid("sampleRate")};
  if (!codec_lossy(o.codec)) {
    const bool ok =
        o.depth == Depth::S16 || o.depth == Depth::S24 || (o.codec == Codec::Wav && o.depth == Depth::F32);
    if (!ok) return Err{invalid("depth")};
  }
  if (o.compression > 8) return Err{invalid("compression")};
  return {};
}

// Expects options that passed convert_options_validate: a FLAC or AIFF with depth F32 would come
// out as 24-bit here, without an error.
std::vector<std::string> ffmpeg_output_args(const ConvertOptions& o, bool cover) {
  std::vector<std::string> a = {"-map", "0:a:0"};
  // The question mark makes the picture optional, so a source without one does not fail the run.
  if (cover) a.insert(a.end(), {"-map", "0:v:0?", "-c:v", "copy", "-disposition:v:0", "attached_pic"});
  // Tags are taken from the file and from its first audio stream, because formats such as Ogg keep
  // them on the stream.
  a.insert(a.end(), {"-map_metadata", "0", "-map_metadata", "0:s:a:0"});
  const std::string kbps = std::to_string(o.bitrate) + "k";
  const bool s16 = o.depth == Depth::S16;
  switch (o.codec) {
    case Codec::Mp3:
      a.insert(a.end(), {"-c:a", "libmp3lame", "-b:a", kbps, "-id3v2_version", "3"});
      break;
    case Codec::Aac:
      a.insert(a.end(), {"-c:a", "aac", "-b:a", kbps});
      break;
    case Codec::Ogg:
      a.insert(a.end(), {"-c:a", "libvorbis", "-b:a", kbps});
      break;
    case Codec::Flac:
      a.insert(a.end(), {"-c:a", "flac", "-compression_level", std::to_string(o.compression)});
      // 24-bit samples travel in 32-bit words, and the raw sample size tells the encoder that only
      // 24 bits count.
      if (s16)
        a.insert(a.end(), {"-sample_fmt", "s16"});
      else
        a.insert(a.end(), {"-sample_fmt", "s32", "-bits_per_raw_sample", "24"});
      break;
    case Codec::Alac:
      a.insert(a.end(), {"-c:a", "alac"});
      // The ALAC encoder takes planar samples, hence the "p" formats.
      if (s16)
        a.insert(a.end(), {"-sample_fmt", "s16p"});
      else
        a.insert(a.end(), {"-sample_fmt", "s32p", "-bits_per_raw_sample", "24"});
      break;
    case Codec::Wav:
      // With "auto" the header becomes RF64 only when the file outgrows the 4 GB that plain WAV
      // sizes can express.
      a.insert(a.end(), {"-c:a",
                         o.depth == Depth::S16   ? "pcm_s16le"
                         : o.depth == Depth::S24 ? "pcm_s24le"
                                                 : "pcm_f32le",
                         "-rf64", "auto"});
      break;
    case Codec::Aiff:
      a.insert(a.end(), {"-c:a", s16 ? "pcm_s16be" : "pcm_s24be"});
      break;
  }
  std::vector<std::string> filter;
  if (o.sample_rate) filter.push_back("osr=" + std::to_string(*o.sample_rate));
  // Dither is for the reduction to 16 bits; lossy codecs ignore the depth, so they get none.
  if (s16 && !codec_lossy(o.codec)) filter.push_back("dither_method=triangular");
  if (!filter.empty()) {
    std::string f = "aresample=";
    // The parts are joined by colons: 44100 Hz in 16-bit FLAC gives
    // "aresample=osr=44100:dither_method=triangular".
    for (std::size_t i = 0; i < filter.size(); ++i) f += (i ? ":" : "") + filter[i];
    a.insert(a.end(), {"-af", f});
  }
  if (o.sample_rate) a.insert(a.end(), {"-ar", std::to_string(*o.sample_rate)});
  // Channels::Keep adds no argument, which leaves the source's layout to ffmpeg.
  if (o.channels == Channels::Mono) a.insert(a.end(), {"-ac", "1"});
  if (o.channels == Channels::Stereo) a.insert(a.end(), {"-ac", "2"});
  const char* container = "mp3";
  switch (o.codec) {
    case Codec::Mp3:
      container = "mp3";
      break;
    case Codec::Aac:
      // ffmpeg's name for the muxer that writes M4A files, shared by AAC and ALAC.
      container = "ipod";
      break;
    case Codec::Ogg:
      container = "ogg";
      break;
    case Codec::Flac:
      container = "flac";
      break;
    case Codec::Alac:
      container = "ipod";
      break;
    case Codec::Wav:
      container = "wav";
      break;
    case Codec::Aiff:
      container = "aiff";
      break;
  }
  // Naming the container keeps ffmpeg from guessing it from the output's file name.
  a.insert(a.end(), {"-f", container});
  return a;
}

std::string_view codec_extension(Codec c) {
  // Indexed by the Codec value like kCodecNames, so a new codec needs an entry at the same place
  // in both.
  constexpr std::array<std::string_view, 7> kExt = {"mp3", "m4a", "ogg", "flac", "m4a", "wav", "aiff"};
  return kExt[static_cast<std::size_t>(c)];
}

}  // namespace zv
