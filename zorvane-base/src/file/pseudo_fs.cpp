#include "zorvane-base/src/file/pseudo_fs.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdint>

namespace zv {

namespace {

constexpr std::uint64_t kPseudoMagics[] = {
    PROC_SUPER_MAGIC,
    SYSFS_MAGIC,
    DEBUGFS_MAGIC,
    TRACEFS_MAGIC,
    SECURITYFS_MAGIC,
    SELINUX_MAGIC,
    SMACK_MAGIC,
    CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC,
    DEVPTS_SUPER_MAGIC,
    PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,
    BINFMTFS_MAGIC,
    BPF_FS_MAGIC,
    NSFS_MAGIC,
    0x65735543 /* fusectl */,
    0x62656570 /* configfs */,
};

bool pseudo(const struct statfs& fs, const struct stat& st) {
  const auto magic = static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_type));
  if (std::find(std::begin(kPseudoMagics), std::end(kPseudoMagics), magic) != std::end(kPseudoMagics))
    return true;
  // /dev is a tmpfs (devtmpfs) by its magic, like /tmp: told apart by being the file system mounted at
  // /dev, when one is mounted there at all.
  struct stat dev {
  }, root{};
  return ::stat("/dev", &dev) == 0 && ::stat("/", &root) == 0 && dev.st_dev != root.st_dev &&
         st.st_dev == dev.st_dev;
}

}  // namespace

bool fd_on_pseudo_file_system(int fd) {
  struct statfs fs {};
  struct stat st {};
  return ::fstatfs(fd, &fs) == 0 && ::fstat(fd, &st) == 0 && pseudo(fs, st);
}

bool path_on_pseudo_file_system(const std::filesystem::path& path) {
  struct statfs fs {};
  struct stat st {};
  return ::statfs(path.c_str(), &fs) == 0 && ::stat(path.c_str(), &st) == 0 && pseudo(fs, st);
}

}  // namespace zv
