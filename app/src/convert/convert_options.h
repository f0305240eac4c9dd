// What a conversion produces: the options record, its JSON forms, its check, and the ffmpeg output
// arguments and file extension that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

enum class Codec { Mp3, Aac, Ogg, Flac, Alac, Wav, Aiff };
enum class Depth { S16, S24, F32 };
enum class Channels { Keep, Mono, Stereo };

std::string_view codec_name(Codec c);
std::string_view depth_name(Depth d);
std::string_view channels_name(Channels c);
bool codec_lossy(Codec c);

struct ConvertOptions {
  Codec codec = Codec::Mp3;
  std::uint32_t bitrate = 192;  // kbit/s, lossy codecs only
  std::optional<std::uint32_t> sample_rate;
  Depth depth = Depth::S16;  // lossless codecs only
  Channels channels = Channels::Keep;
  std::uint8_t compression = 5;  // FLAC only, checked for every codec
  friend bool operator==(const ConvertOptions&, const ConvertOptions&) = default;
};

// An object (unknown members skipped, none twice, all but `sampleRate` required) or an array of all six.
JsonResult<ConvertOptions> convert_options_from_value(const JsonValue& v);
// Members sorted by name; an absent sample rate is null.
JsonValue convert_options_to_value(const ConvertOptions& o);

// "convert.invalidOptions" {detail: the member} for the first of bitrate, sampleRate, depth,
// compression that the codec does not allow.
AppResult<void> convert_options_validate(const ConvertOptions& o);

// The arguments between the input and the output of an ffmpeg command line.
std::vector<std::string> ffmpeg_output_args(const ConvertOptions& o, bool cover);
// Without the dot.
std::string_view codec_extension(Codec c);

}  // namespace zv
