// Test tool: a full disk without root. A child about to run the program enters a mount namespace of its
// own (inside a user namespace of its own, which needs no privilege) where one folder is an empty tmpfs
// of a few bytes: its writes there meet ENOSPC as on a full disk, and the rest of the system sees nothing
// of it. The mount goes with the last process of the namespace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zv::testing {

struct SmallDisk {
  std::filesystem::path folder;  // an existing folder, empty for the child once it has entered
  std::uint64_t bytes = 0;
};

// Made before a fork; enter() is what the child calls between the fork and the exec: system calls only,
// over texts made here.
class SmallDiskEntry {
 public:
  explicit SmallDiskEntry(const SmallDisk& disk);
  // False when the system refuses (user namespaces turned off, a sandbox without mounts).
  bool enter() const;

 private:
  std::string folder_, uid_map_, gid_map_, options_;
};

// Whether a child here can enter one: a test skips without it.
bool small_disk_available();

// The path `p` as the process `pid` sees it, through its own mount namespace (/proc/<pid>/root).
std::filesystem::path seen_by(pid_t pid, const std::filesystem::path& p);

}  // namespace zv::testing
