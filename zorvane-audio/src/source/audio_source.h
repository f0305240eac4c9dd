// The one decoder of audio files: opens and probes a file, reads its tags and cover, and hands out
// interleaved stereo f32 blocks at the file's own rate with frame-exact seeking. A source belongs to one
// thread at a time (the engine's control thread or a job thread) and may be moved between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio {

// A picture larger than this is not taken as the cover: nobody shows one, and every opening of the file
// (each play, each analysis) would copy it.
inline constexpr std::size_t kCoverMaxBytes = 20u << 20;

struct Cover {
  std::string media_type;  // "image/jpeg", "image/png", ...; empty when the container gives none
  std::vector<std::uint8_t> bytes;
};

struct SourceDescription {
  std::optional<std::uint64_t> frames;  // declared length; never compared with the decoded audio
  std::string codec;                    // the codec registry's short name, empty when unknown
  std::optional<std::string> title, artist, album, genre;
  std::optional<Cover> cover;  // the first picture of at most kCoverMaxBytes
  std::optional<std::uint32_t> year;
  std::optional<std::uint32_t> track;  // 1..4294967295
  // Why decoding stopped before the file's end (stray bytes or a torn last packet after good audio);
  // empty while the stream reads to its end.
  std::string ended_early;
  std::uint32_t sample_rate = 0;  // never 0 once opened
  std::uint16_t channels = 0;     // never 0 once opened; the output is stereo regardless
  std::filesystem::path path;     // the file actually opened (a substitute after a fallback)
};

// Whether a file the decoders reject may open as the substitute the fallback resolver names. Import and
// probing pass Skip: they must describe the file itself, never a stale substitute of it.
enum class SourceFallback { Use, Skip };

class AudioSource;

// Opens the file, probes it, selects the default audio track and reads its tags. With a `length`, the
// file ends there for the decoder (the file itself, not a substitute): a caller that has just hashed
// that many bytes decodes those, however the file grows meanwhile. Errors: "audio.openFailed",
// "audio.unsupported" (also for sample rates outside 1,000..768,000 Hz).
AudioResult<AudioSource> source_open(const std::filesystem::path& path,
                                     SourceFallback fallback = SourceFallback::Use,
                                     std::optional<std::uint64_t> length = std::nullopt);

// Appends at least one frame to `out` as (left, right) pairs and answers true, or answers false at the end
// with nothing appended. Never clears `out`. Block sizes follow the file's packets. Non-finite samples
// come out as 0. Errors: "audio.decodeFailed".
AudioResult<bool> source_read_block(AudioSource& source, std::vector<float>& out);

// The next block starts at `frame` of the file's own rate; an ended source reopens the file first.
// Errors: "audio.openFailed"/"audio.unsupported" (reopen), "audio.seekFailed".
AudioResult<void> source_seek(AudioSource& source, std::uint64_t frame);

// The decoder's words for data it cannot read, worded as its failures are ("... (av error N)"): for a
// caller that finds a stream gave no frame of the length it declares, without a failure of its own.
std::string source_invalid_data_detail();

class AudioSource {
 public:
  struct Decoder;  // FFmpeg state, private to the implementation

  AudioSource(AudioSource&&) noexcept;
  AudioSource& operator=(AudioSource&&) noexcept;
  ~AudioSource();

  const SourceDescription& description() const { return desc_; }

 private:
  AudioSource();
  friend AudioResult<AudioSource> source_open(const std::filesystem::path&, SourceFallback,
                                              std::optional<std::uint64_t>);
  friend AudioResult<bool> source_read_block(AudioSource&, std::vector<float>&);
  friend AudioResult<void> source_seek(AudioSource&, std::uint64_t);

  SourceDescription desc_;
  std::unique_ptr<Decoder> dec_;
};

// The process-wide substitute lookup consulted when opening fails with "audio.unsupported". It answers
// the path of a substitute file or nothing; it must itself make sure the substitute still matches the
// requested file. An empty function clears the cell. Any thread.
using FallbackResolver = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
void source_set_fallback(FallbackResolver resolver);

}  // namespace zv::audio
