// Test tool: the kinds of file that are not regular files (a FIFO, a Unix socket, a character device),
// made in a folder of the test's own, and a check of what kind a name holds now.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace zv::testing {

enum class SpecialKind { Fifo, Socket, CharDevice };

inline const char* special_kind_name(SpecialKind k) {
  switch (k) {
    case SpecialKind::Fifo:
      return "FIFO";
    case SpecialKind::Socket:
      return "socket";
    case SpecialKind::CharDevice:
      return "character device";
  }
  return "?";
}

// Makes the node; false when the system refuses (a device needs the right to make one, a socket a path
// short enough for sockaddr_un).
inline bool make_special(const std::filesystem::path& p, SpecialKind k) {
  switch (k) {
    case SpecialKind::Fifo:
      return ::mkfifo(p.c_str(), 0644) == 0;
    case SpecialKind::Socket: {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (p.native().size() >= sizeof a.sun_path) return false;
      std::memcpy(a.sun_path, p.c_str(), p.native().size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);  // the node stays after the socket is closed
      return bound;
    }
    case SpecialKind::CharDevice:
      // The numbers of the null device, made here and never in /dev.
      return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  }
  return false;
}

// Whether the name (not followed) still holds a node of that kind.
inline bool is_special(const std::filesystem::path& p, SpecialKind k) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  switch (k) {
    case SpecialKind::Fifo:
      return S_ISFIFO(st.st_mode);
    case SpecialKind::Socket:
      return S_ISSOCK(st.st_mode);
    case SpecialKind::CharDevice:
      return S_ISCHR(st.st_mode);
  }
  return false;
}

}  // namespace zv::testing
