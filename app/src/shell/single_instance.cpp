/*
 * Lets one process per identifier hold a lock file and listen on a Unix socket, while later
 * launches send it their arguments and working folder. The lock alone decides the role in acquire;
 * the socket is just the message path, and the first launch stays primary even when it cannot be
 * set up. serve reads one JSON line per connection on its own thread and runs the callback, until
 * the destructor wakes it through the pipe and joins it.
 */
#include "app/src/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/src/shell/folders.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::shell {
namespace {

bool fill_addr(const std::filesystem::path& p, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const std::string s = p.string();
  // The path must leave room for the final NUL that the memset put there: with Linux's 108-byte
  // sun_path, 107 bytes is the longest that fits.
  if (s.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, s.data(), s.size());
  return true;
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// Tells the running instance about this launch. The lock holder may still be setting up its socket:
// retry for a short while.
bool notify_primary(const std::filesystem::path& sock, const std::vector<std::string>& args) {
  zv::JsonValue list = zv::JsonValue::array();
  for (auto& a : args) list.push(a);
  zv::JsonValue msg = zv::JsonValue::object();
  msg.set("args", std::move(list));
  msg.set("cwd", current_dir());
  const std::string line = zv::json_write(msg) + "\n";
  sockaddr_un addr;
  if (!fill_addr(sock, &addr)) return false;
  // 50 tries with 20 ms between them give the lock holder about one second to start listening.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // No reply is read: true means the line was sent, not that the other instance has acted on
      // it.
      bool ok = zv::send_all(fd, line).ok();
      ::close(fd);
      return ok;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& identifier,
                                                        const std::vector<std::string>& args,
                                                        Callback on_second, Role* role, std::string* error) {
  *role = Role::Failed;
  auto dir = runtime_dir();
  if (!dir) {
    *error = "no private runtime folder";
    return nullptr;
  }
  const auto lock_path = *dir / (identifier + ".lock");
  const auto sock_path = *dir / (identifier + ".sock");

  // The lock lives with the open file, not with its name: the kernel drops it when the process
  // dies, so a leftover lock file does not block the next launch. O_CLOEXEC keeps programs started
  // from here from holding it on.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    *error = std::string("cannot open ") + lock_path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) {
      *error = std::string("cannot lock ") + lock_path.string() + ": " + std::strerror(errno);
      return nullptr;
    }
    *role = Role::Secondary;
    // The role stays Secondary even when the message does not get through; the error text is the
    // sole sign of it.
    if (!notify_primary(sock_path, args)) *error = "the running instance did not answer";
    return nullptr;
  }

  std::unique_ptr<SingleInstance> g(new SingleInstance());
  g->lock_fd_ = lock_fd;
  g->socket_path_ = sock_path;
  g->on_second_ = std::move(on_second);
  // We hold the lock, so a socket file left there belongs to a dead instance.
  ::unlink(sock_path.c_str());
  sockaddr_un addr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !fill_addr(sock_path, &addr) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(g->wake_pipe_, O_CLOEXEC) != 0) {
    *error = std::string("cannot listen on ") + sock_path.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    // Still the only instance: keep the lock, just without the focus channel.
    *role = Role::Primary;
    return g;
  }
  // Set before the thread starts, since serve reads it without a lock.
  g->listen_fd_ = fd;
  *role = Role::Primary;
  g->thread_ = std::thread([p = g.get()] { p->serve(); });
  return g;
}

void SingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake pipe is looked at before the socket, so shutting down wins over a launch that is
    // still waiting.
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Bounded read: a launch message is small; anything larger is not ours.
    std::string data;
    char buf[4096];
    // A client that connects and sends nothing is given up after 2 seconds; without a limit it
    // would hold this thread, and with it the destructor's join.
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (data.size() < 1 << 20) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (data.find('\n') != std::string::npos) break;
    }
    ::close(c);
    std::vector<std::string> args;
    std::string cwd;
    if (auto nl = data.find('\n'); nl != std::string::npos) data.resize(nl);
    // Text that is not a JSON object still counts as a launch: the callback runs with no arguments
    // and an empty folder.
    if (auto msg = zv::json_parse(data); msg.ok() && msg.value().is_object()) {
      if (auto* a = msg.value().find("args"); a && a->is_array())
        for (auto& s : a->as_array())
          if (s.is_string()) args.push_back(s.as_string());
      if (auto* w = msg.value().find("cwd"); w && w->is_string()) cwd = w->as_string();
    }
    if (on_second_) {
      // An exception leaving the thread's function would end the whole program.
      try {
        on_second_(std::move(args), std::move(cwd));
      } catch (...) {
      }
    }
  }
}

// The thread is joined before its descriptors are closed, so this must not run inside the
// callback, which is on that thread. The lock goes last: released earlier, a new first launch
// could bind its own socket and lose the file to this unlink.
SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    char b = 1;
    (void)!::write(wake_pipe_[1], &b, 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_pipe_[0], wake_pipe_[1]})
    if (fd >= 0) ::close(fd);
  if (listen_fd_ >= 0) ::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace zv::shell
