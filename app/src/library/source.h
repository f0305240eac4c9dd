// What the library needs of an audio decoder: a source's description and its blocks as interleaved
// stereo 32-bit float at the file's own rate. Start-up hands the library the opener of the engine's
// decoder; tests hand their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct SourceInfo {
  std::optional<std::uint64_t> frames;  // declared length, when the container states one
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::string> title, artist, album, genre;
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> track;
  std::optional<std::vector<std::uint8_t>> picture;  // the embedded cover's bytes
};

// One open decoder; used by one thread at a time.
class LibrarySource {
 public:
  virtual ~LibrarySource() = default;
  virtual const SourceInfo& info() const = 0;
  // Appends the next block to `out` (interleaved stereo); false at the end of the stream.
  virtual AppResult<bool> read_block(std::vector<float>& out) = 0;
  // Once read to the end: why the stream ended before the file did (a torn last packet after good
  // audio, in the decoder's words), or empty.
  virtual std::string ended_early() const { return {}; }
};

// Whether a file the decoder rejects may open as its library proxy. Import and probing describe the
// file itself and skip it: after the file's content changed, its proxy would be of the old content.
enum class OpenFallback { Use, Skip };

// Opens a file for decoding, no further than `length` bytes of it when given (what the import hashed);
// failures are the decoder's own errors ("audio.unsupported" ...).
using SourceOpener = std::function<AppResult<std::unique_ptr<LibrarySource>>(
    const std::filesystem::path&, OpenFallback, std::optional<std::uint64_t> length)>;

}  // namespace zv
