// The audio device layer: one interface over the system's devices (ALSA) and the project's own virtual
// devices. The engine only sees this interface; a backend is chosen once at start-up (host_select.h).
//
// Threads: enumeration, lookup and stream building run on the caller's thread (the control thread);
// each running stream calls its data callback on its own device thread, and its error callback on that
// same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-audio/src/host/sample_format.h"
#include "zorvane-base/src/result/result.h"

namespace zv::audio::host {

// A failure of the device layer: a text for the user's eyes (it becomes an error's detail).
struct HostError {
  std::string message;
};
template <typename T>
using HostResult = zv::Result<T, HostError>;
inline zv::Err<HostError> host_err(std::string message) {
  return zv::Err<HostError>{HostError{std::move(message)}};
}

enum class Direction : uint8_t { Output, Input };

struct DeviceConfig {
  uint32_t rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  uint32_t buffer_frames = 0;  // the device's default buffer size
};

struct ConfigRange {
  uint16_t min_channels = 0;
  uint16_t max_channels = 0;
  SampleFormat format = SampleFormat::F32;
  uint32_t min_rate = 0;
  uint32_t max_rate = 0;
};

// What a device offers in one direction. Either part may be unreadable (a busy or broken device).
struct DirectionCaps {
  HostResult<DeviceConfig> default_config = host_err("non lu");
  HostResult<std::vector<ConfigRange>> ranges = host_err("non lu");
};

struct DeviceDesc {
  std::string id;                               // "<host>:<endpoint>", passed through unchanged
  HostResult<std::string> name = host_err("");  // the friendly name, or why it could not be read
  std::optional<DirectionCaps> output;          // present when the device plays
  std::optional<DirectionCaps> input;           // present when the device captures
  bool is_default_output = false;
  bool is_default_input = false;

  bool supports(Direction d) const { return d == Direction::Output ? output.has_value() : input.has_value(); }
  const DirectionCaps* caps(Direction d) const {
    return d == Direction::Output ? (output ? &*output : nullptr) : (input ? &*input : nullptr);
  }
};

struct StreamRequest {
  uint16_t channels = 2;
  uint32_t rate = 48000;
  SampleFormat format = SampleFormat::F32;
  std::optional<uint32_t> buffer_frames;  // absent: the device's default
};

// Instants on CLOCK_MONOTONIC, in nanoseconds: when the callback was called, and when the buffer's first
// frame reaches the speaker (output) or was captured (input). (The virtual host's free-running and
// sped-up clocks start on CLOCK_MONOTONIC and run ahead of it: its README.md, Timing.)
struct StreamTiming {
  uint64_t callback_ns = 0;
  uint64_t device_ns = 0;
};

enum class StreamErrorKind : uint8_t {
  DeviceGone,     // the device is no longer available
  StreamInvalid,  // the configuration no longer holds: rebuild the stream
  Xrun,           // the device ran dry (output) or over (input) and was restarted; the stream keeps running
  Other,          // anything else (a transient failure); the stream keeps running
};

// Device thread. `samples` counts interleaved samples (frames x channels) of the buffer, which is in
// `format`. Must not allocate, lock or block.
using OutputCallback =
    std::function<void(void* buffer, std::size_t samples, SampleFormat format, const StreamTiming& timing)>;
using InputCallback = std::function<void(const void* buffer, std::size_t samples, SampleFormat format,
                                         const StreamTiming& timing)>;
// Device thread. The text is valid only during the call.
using ErrorCallback = std::function<void(StreamErrorKind kind, std::string_view text)>;

// A built stream. Dropping it stops its device thread before the destructor returns; after that no
// callback runs.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual HostResult<void> start() = 0;
  virtual const DeviceConfig& config() const = 0;  // what was built: rate, channels, format, buffer
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // "ALSA" or "virtual": the part of every device id before the first colon.
  virtual std::string_view name() const = 0;
  // Every device in enumeration order. A failed listing is an error; a device that cannot be described
  // still appears, with the failure in its fields.
  virtual HostResult<std::vector<DeviceDesc>> devices() = 0;
  virtual std::optional<DeviceDesc> default_device(Direction d) = 0;
  virtual std::optional<DeviceDesc> find_device(std::string_view id) = 0;

  virtual HostResult<std::unique_ptr<Stream>> build_output_stream(std::string_view device_id,
                                                                  const StreamRequest& request,
                                                                  OutputCallback data,
                                                                  ErrorCallback error) = 0;
  virtual HostResult<std::unique_ptr<Stream>> build_input_stream(std::string_view device_id,
                                                                 const StreamRequest& request,
                                                                 InputCallback data, ErrorCallback error) = 0;
};

// A device id split at its first colon ("ALSA:hw:CARD=x,DEV=0" has more). Both parts must be non-empty.
struct DeviceIdParts {
  std::string_view host;
  std::string_view endpoint;
};
std::optional<DeviceIdParts> parse_device_id(std::string_view id) noexcept;

// CLOCK_MONOTONIC now, in nanoseconds.
uint64_t monotonic_now_ns() noexcept;

}  // namespace zv::audio::host
