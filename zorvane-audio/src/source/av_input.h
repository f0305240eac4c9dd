// Private to the source folder: an FFmpeg demuxer and decoder opened over our own file descriptor, never
// over a URL, with the container and codec whitelists that keep every other format "audio.unsupported".
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio::detail {

inline constexpr int kReadBufferBytes = 65536;
inline constexpr char kFormatWhitelist[] = "wav,aiff,flac,mp3,aac,mov,ogg";

// The library's text for an error code, then the code as the application writes a system error's:
// " (os error N)" for a system error, " (av error N)" for one of the library's own. The page says the
// failure in French from the number; the English text stays for the log.
std::string av_error_text(int err);

// What the decoder logged on this thread about its last failure (FFmpeg reports malformed packets only
// through its log), else the library's text, followed by the code of `err` as in av_error_text.
std::string decoder_error_text(int err);
void clear_decoder_message();

// Comma-separated decoder names we accept: every PCM variant, IMA and MS ADPCM, FLAC, MP3, AAC, ALAC, Vorbis.
const std::string& codec_whitelist();

// One opened file: descriptor, I/O context, demuxer, selected stream and its decoder.
struct AvInput {
  int fd = -1;
  // When set, the file ends there for the demuxer, whatever it holds past it.
  std::optional<std::uint64_t> length;
  std::uint64_t pos = 0;  // the descriptor's offset, kept as reads and seeks move it
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  int stream = -1;

  AvInput() = default;
  AvInput(const AvInput&) = delete;
  AvInput& operator=(const AvInput&) = delete;
  ~AvInput();
};

// The file's size as the demuxer may see it: no more than the length it was opened with; a negative
// AVERROR when the file cannot be examined.
std::int64_t visible_size(const AvInput& in);

// Whether the file holds from byte `from` to its end nothing but a few zero bytes (at least one, at most
// kPaddingBytes): padding some writers leave after the last frame, not a torn one.
inline constexpr std::int64_t kPaddingBytes = 4096;
bool zero_padding_from(const AvInput& in, std::int64_t from);

// Opens, probes, selects the default audio track and opens its decoder, reading no further than `length`
// bytes when given. Errors: "audio.openFailed", "audio.unsupported" (with the library's text, "aucune
// piste audio" or "codec inconnu").
AudioResult<std::unique_ptr<AvInput>> av_open(const std::filesystem::path& path,
                                              std::optional<std::uint64_t> length = std::nullopt);

// (Re)creates the decoder of the selected stream. A seek uses it instead of flushing: some decoders keep
// state across a flush (the AAC window shape), and a fresh decoder decodes exactly as after opening.
int open_decoder(AvInput& in);

// Channel count of a channel layout: native mask bits, plain count, (order + 1)^2 for ambisonics, map
// entries for a custom layout.
unsigned count_channels(const AVChannelLayout& layout);

}  // namespace zv::audio::detail
