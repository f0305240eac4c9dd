// One HTTP GET of the back end's own downloads over libcurl: a fresh easy handle per request, so no
// connection outlives it; http and https only, redirects included (at most 10); TLS checks on; statuses
// handed to the caller, never an error by themselves; the body delivered in chunks of up to 64 KiB.
// Runs on the caller's thread (a job's, or a command's) and blocks it for the whole request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// The time limits of one request. The head limit runs from the moment a request is about to be sent
// (after each redirect too) to its complete response head; the body limit from that head to the end of
// the body, less the time spent paused in the checkpoint. Neither bounds the name look-up.
struct HttpLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds head{30'000};
  std::chrono::milliseconds body{60'000};
  long max_redirects = 10;
};

// What one request hands over, in order: the status of the final response (once, after the last
// redirect; for a response without a body too), then the body's chunks. An error from either stops the
// request and is its result.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  virtual AppResult<void> on_status(long status) = 0;
  // Right after on_status: the body length the response announced, or nothing.
  virtual void on_length(std::optional<std::uint64_t> /*length*/) {}
  virtual AppResult<void> on_chunk(std::span<const std::uint8_t> bytes) = 0;
};

struct HttpGet {
  std::string url;
  // Sends "Range: bytes=<from>-".
  std::optional<std::uint64_t> range_from;
  // Extra request headers ("Name: value") and the User-Agent; none by default.
  std::vector<std::string> headers;
  std::string user_agent;
  // Called before each chunk is handed over; may block (a paused job); its error stops the request.
  std::function<AppResult<void>()> checkpoint;
  // Read about once a second, also while the server sends nothing; true stops the request with
  // "jobs.cancelled".
  std::function<bool()> cancelled;
  HttpLimits limits;
};

// Success once the body ended. Failures: the receiver's or the checkpoint's error, "jobs.cancelled",
// or "modules.network" {detail} with the client's text for anything the connection did (refused, a time
// limit, too many redirects, another protocol, TLS, a body cut short).
AppResult<void> http_get(const HttpGet& request, HttpReceiver& receiver);

// "modules.network" {detail}.
AppError modules_network_error(std::string detail);

}  // namespace zv
