// File systems whose files are the kernel's views, not stored content: /proc, /sys and the like, and the
// device file system at /dev. A "regular file" there may claim size 0 and read without end
// (/proc/self/pagemap) or change with every read, so none is ever taken for a user's file. Told by the
// file system's magic number, which holds whatever spelling or link led there. Any thread.
#pragma once

#include <filesystem>

namespace zv {

// Whether the open descriptor's file lies on such a file system. A descriptor that cannot be examined is
// not said to.
bool fd_on_pseudo_file_system(int fd);
// The same for what a path names, links followed; a path that cannot be examined is not said to.
bool path_on_pseudo_file_system(const std::filesystem::path& path);

}  // namespace zv
