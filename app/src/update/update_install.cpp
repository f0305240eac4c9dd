#include "app/src/update/update_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "app/src/update/installer_package.h"
#include "app/src/update/minisign_verify.h"
#include "app/src/update/update_service.h"
#include "zorvane-base/src/file/file_write.h"

extern char** environ;

namespace zv::update {
namespace {

// A fresh folder only this user can enter, removed with the object unless it is let go.
struct InstallerFolder {
  std::filesystem::path path;
  ~InstallerFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Writes the package's installer into `folder` under a name nobody else could have prepared (O_EXCL,
// never through a link) and answers its path.
AppResult<std::filesystem::path> write_installer(InstallerFolder& folder,
                                                 std::span<const std::uint8_t> package) {
  const char* tmp = std::getenv("TMPDIR");
  std::string made = (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "zorvane-update-XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) return Err{update_failed(std::strerror(errno))};
  folder.path = made;
  const std::filesystem::path path = folder.path / "zorvane-installer";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return Err{update_failed(std::strerror(errno))};
  auto written = installer_write(package, fd);
  if (written.ok() && ::fsync(fd) != 0) written = zv::Err<std::string>{std::string(std::strerror(errno))};
  if (::close(fd) != 0 && written.ok()) written = zv::Err<std::string>{std::string(std::strerror(errno))};
  if (!written.ok()) return Err{update_failed(written.error())};
  return path;
}

std::optional<AppError> spawn_installer(const std::filesystem::path& path,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{path.string(), "--passive"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "ZORVANE_UPDATE_PID=", 19) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("ZORVANE_UPDATE_PID=" + std::to_string(::getpid()));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the installer outlives this process and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return update_failed(std::strerror(rc));
  return std::nullopt;
}

}  // namespace

std::vector<std::string> update_own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> out;
  std::size_t at = 0;
  bool first = true;
  while (at < all.size()) {
    const auto end = all.find('\0', at);
    std::string arg = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!first) out.push_back(std::move(arg));
    first = false;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

AppError update_install_pending(PendingUpdateSlot& slot, const InstallExit& exit) {
  std::optional<PendingUpdate> held = slot.take();
  if (!held) return app_error_new("update.notReady");
  // The package dropped with `held` whatever happens: after a failed install a new download is needed.
  // Verified again from what the file holds now.
  auto digest = held->package->hash_again();
  if (!digest.ok()) return update_failed(digest.error());
  auto bytes = held->package->bytes();
  if (!bytes.ok()) return update_failed(bytes.error());
  if (auto v = update_signature_verify(update_public_key(), held->release.signature, held->release.version,
                                       bytes.value(), &digest.value());
      !v.ok())
    return update_failed(v.error());
  InstallerFolder folder;
  auto path = write_installer(folder, bytes.value());
  held.reset();
  if (!path.ok()) return path.error();
  // Once started (or refused), the installer needs its file no more: the folder goes either way. The
  // running installer keeps its own image.
  std::optional<AppError> failed = spawn_installer(path.value(), exit.args);
  std::error_code ec;
  std::filesystem::remove_all(std::exchange(folder.path, {}), ec);
  if (failed) return *failed;
  if (exit.before_exit) exit.before_exit();
  if (exit.exit_now) exit.exit_now();
  std::_Exit(0);
}

}  // namespace zv::update
