// Test tool: one raw HTTP/1.1 exchange with a server on the loopback address, written byte for byte as
// the test gives it (so a test can send a foreign Host or Origin, or a WebSocket upgrade), and the answer
// read until the server closes or its announced body has arrived.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace zv::testing {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// `request` is the whole request text, "\r\n" line ends included. Nothing when no answer came.
std::optional<HttpReply> http_exchange(int port, const std::string& request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A GET of `target` with Host 127.0.0.1:<port> and `extra` header lines ("Range: bytes=0-1\r\n").
std::optional<HttpReply> http_get(int port, const std::string& target, const std::string& extra = "");

// The port of a "http://127.0.0.1:<port>/" address.
int url_port(const std::string& url);

}  // namespace zv::testing
