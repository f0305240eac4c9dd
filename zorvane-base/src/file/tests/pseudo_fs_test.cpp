// Which files are kernel views: by the file system, whatever the path's spelling or the link that leads
// there; ordinary folders never are.
#include "zorvane-base/src/file/pseudo_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

TEST(PseudoFileSystem, KernelViewsAreToldByTheirFileSystem) {
  testing::TempDir dir;
  std::ofstream(dir / "song.wav") << "RIFF";
  // The link sits in an ordinary temporary folder, so the right answer can only come from the file
  // system of its target.
  fs::create_symlink("/proc/self/pagemap", dir / "pagemap");
  fs::create_symlink(dir / "song.wav", dir / "link.wav");
  struct stat dev {
  }, root{};
  // /dev counts as a kernel view only where it is a mount of its own. If it shares its st_dev with
  // the root, it is a plain folder there and /dev/null is expected to be ordinary.
  const bool dev_mounted = ::stat("/dev", &dev) == 0 && ::stat("/", &root) == 0 && dev.st_dev != root.st_dev;
  const struct {
    fs::path path;
    bool pseudo;
  } cases[] = {
      {"/proc/self/pagemap", true},
      {"/proc/thread-self/status", true},
      {"/proc/self/root/proc/self/pagemap", true},
      {dir / "pagemap", true},
      {"/dev/null", dev_mounted},
      {dir / "song.wav", false},
      {dir / "link.wav", false},
      {dir / "missing.wav", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_on_pseudo_file_system(c.path), c.pseudo) << c.path;
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A path that does not open, such as missing.wav, is checked by path only.
    if (fd < 0) continue;
    EXPECT_EQ(fd_on_pseudo_file_system(fd), c.pseudo) << c.path;
    ::close(fd);
  }
  // /sys may not be mounted, so it is asked about only where present.
  if (fs::exists("/sys/kernel")) {
    EXPECT_TRUE(path_on_pseudo_file_system("/sys/kernel"));
  }
}

}  // namespace
}  // namespace zv
