// A file written piece by piece that takes the place of its target only once it is whole and on disk:
// the streaming form of file_write_atomic (file_write.h), for what is too large to hold in memory (a
// project archive, a mixed WAV, a module package). Until commit the target is left as it was; a file
// not committed is removed with the object. The target's folder is held by its descriptor from the
// start (OpenFolder), so that the temporary is removed wherever the folder went, and the commit refused
// once the folder is no longer at its path. Owned by one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/open_folder.h"

namespace zv {

class AtomicFile {
 public:
  // Refuses a target that no rename may replace (replaceable_destination: a folder, a device, a FIFO or
  // a socket) before anything is created, then creates the temporary beside it as temporary_file_create
  // does (exclusively, never through a link, named "<target>.<unique><suffix>", the name to `note`
  // first) with `mode`, the umask applied. "io.error" {detail}.
  static AppResult<AtomicFile> create(const std::filesystem::path& target, std::string_view suffix,
                                      mode_t mode = 0644, const TemporaryNote& note = {});
  // The same for the file `name` of a folder the caller holds (this one keeps a handle of its own).
  static AppResult<AtomicFile> create(const OpenFolder& folder, const std::filesystem::path& name,
                                      std::string_view suffix, mode_t mode = 0644,
                                      const TemporaryNote& note = {});

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // The temporary's descriptor, for writers that take one (the zip writer, a copy inside the kernel);
  // -1 once committed.
  int fd() const { return fd_; }
  // The temporary's path under the folder's path (for notes and messages); a program that writes it by
  // name reaches it through folder() instead, wherever the folder went.
  const std::filesystem::path& temporary_path() const { return temp_; }
  const OpenFolder& folder() const { return folder_; }

  // Gives the temporary the permission bits of the regular file it will replace (not of whatever a link
  // there points to), as a replaced document keeps its own. Nothing when there is none.
  void keep_target_mode();

  // Appends every byte (write_all). "io.error" {detail}.
  AppResult<void> write(std::span<const std::uint8_t> bytes);
  AppResult<void> write(std::string_view bytes);
  // Writes at `offset` without moving the position appends go to: a header completed once the length is
  // known. "io.error" {detail}.
  AppResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);

  // Syncs and closes the temporary, then renames it over the target and syncs the folder
  // (OpenFolder::rename_over: a target that has become a folder, a device, a FIFO or a socket since is
  // refused, and so is a folder no longer at its path). On failure the temporary is removed and the
  // target is left as it was. Once: a second call fails.
  AppResult<void> commit();

 private:
  AtomicFile(OpenFolder folder, std::filesystem::path target, TemporaryFile temp)
      : folder_(std::move(folder)), target_(std::move(target)), temp_(std::move(temp.path)), fd_(temp.fd) {}
  void discard();

  OpenFolder folder_;
  std::filesystem::path target_;  // the name in folder_
  std::filesystem::path temp_;    // empty once renamed into place or removed
  int fd_ = -1;
};

// file_write_atomic into the file `name` of a folder the caller holds.
AppResult<void> file_write_atomic_in(const OpenFolder& folder, const std::filesystem::path& name,
                                     std::string_view bytes, std::string_view suffix = ".tmp");

}  // namespace zv
