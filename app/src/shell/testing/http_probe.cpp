/*
 * A small blocking HTTP client for the loopback address, with one connection per exchange.
 * http_get builds the request text and http_exchange sends it, then collects bytes until
 * parse_head finds a whole head and the body is complete, the peer closes or the time is up. A
 * reply cut short after its head is still returned with what arrived; without a whole head there
 * is no reply.
 */
#include "app/src/shell/testing/http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "zorvane-base/src/text/ascii_case.h"

namespace zv::testing {
namespace {

// Gives nothing until the blank line has arrived, so it can be retried as data grows. From
// "HTTP/1.1 200 OK" atoi reads 200 after the first space.
std::optional<HttpReply> parse_head(const std::string& data, size_t& body_at) {
  const size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  body_at = end + 4;
  HttpReply r;
  size_t line_end = data.find("\r\n");
  const std::string status_line = data.substr(0, line_end);
  const size_t sp = status_line.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  r.status = std::atoi(status_line.c_str() + sp + 1);
  size_t pos = line_end + 2;
  // The last header line ends at `end` itself, which moves pos to end + 2 and stops the loop; a
  // head without headers starts there.
  while (pos < end) {
    size_t e = data.find("\r\n", pos);
    std::string line = data.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Header names ignore case, so lookups use lower case. A repeated header keeps its last value.
    const std::string name = ascii_lower(line.substr(0, colon));
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    r.headers[name] = line.substr(v);
  }
  return r;
}

}  // namespace

std::optional<HttpReply> http_exchange(int port, const std::string& request,
                                       std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  size_t off = 0;
  while (off < request.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test.
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    off += static_cast<size_t>(n);
  }
  // The time runs from here; connecting and sending are not counted.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string data;
  std::optional<HttpReply> head;
  size_t body_at = 0;
  for (;;) {
    if (!head) head = parse_head(data, body_at);
    if (head) {
      // A 101 switches protocols: the head is the whole answer. Otherwise the announced length ends it.
      if (head->status == 101) break;
      auto cl = head->headers.find("content-length");
      if (cl != head->headers.end() &&
          data.size() - body_at >= std::strtoull(cl->second.c_str(), nullptr, 10))
        break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (!head) head = parse_head(data, body_at);
  if (!head) return std::nullopt;
  head->body = data.substr(body_at);
  // Only ever shortens: with a length of 5, 8 received bytes become 5, while 3 stay 3.
  if (auto cl = head->headers.find("content-length"); cl != head->headers.end())
    head->body.resize(std::min<size_t>(head->body.size(), std::strtoull(cl->second.c_str(), nullptr, 10)));
  return head;
}

// `extra` must be whole header lines, each with its own line end, since the final one closes the
// head.
std::optional<HttpReply> http_get(int port, const std::string& target, const std::string& extra) {
  return http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nConnection: close\r\n" + extra + "\r\n");
}

int url_port(const std::string& url) {
  const size_t colon = url.rfind(':');
  return colon == std::string::npos ? -1 : std::atoi(url.c_str() + colon + 1);
}

}  // namespace zv::testing
