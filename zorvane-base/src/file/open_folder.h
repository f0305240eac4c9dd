// A folder held by a descriptor for as long as a writer works in it (a render's or a conversion's
// destination, a run folder, a document's folder). The writer's temporaries are made, renamed and removed
// through the descriptor, so that they reach the folder wherever it went meanwhile (renamed, or its name
// given to a link or to another folder): what a failed job wrote never stays behind in a folder that moved,
// and nothing is written into the one that took its name. What is put under a final name is put there only
// while the folder's path still leads to it. Owned by one thread at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/file/file_write.h"

namespace zv {

class OpenFolder {
 public:
  // Opens the folder `path` names, links followed (a user's folder may well be reached through one).
  static zv::Result<OpenFolder, IoError> open(const std::filesystem::path& path);

  OpenFolder(OpenFolder&& o) noexcept;
  OpenFolder& operator=(OpenFolder&& o) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // A second handle on the same folder, for a writer that keeps one of its own.
  zv::Result<OpenFolder, IoError> duplicate() const;
  // The folder `name` inside this one, made there exclusively (EEXIST when the name is taken, whatever
  // has it), opened; its path is this one's joined with the name.
  zv::Result<OpenFolder, IoError> make_child(const std::filesystem::path& name, mode_t mode = 0777) const;
  // The folder `name` already inside this one, never through a link (ELOOP or ENOTDIR otherwise).
  zv::Result<OpenFolder, IoError> open_child(const std::filesystem::path& name) const;

  // The descriptor (O_PATH): for the *at calls, and for a child process that takes it as a folder.
  int fd() const { return fd_; }
  // The path the folder was opened by: the one messages name and the one final names are recorded under.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path path_of(const std::filesystem::path& name) const { return path_ / name; }
  // A path that reaches `name` here through the descriptor (/proc/self/fd/<fd>/<name>), for this process's
  // code that takes paths; never shown, stored or handed to another process.
  std::filesystem::path reach(const std::filesystem::path& name) const;

  // Success while `path()` still leads to this folder; ENOENT (IoErrorKind::NotFound) once it does not.
  zv::Result<void, IoError> check_in_place() const;

  // Creates the file `name` for writing, exclusively and never through a link; the descriptor
  // (close-on-exec).
  zv::Result<int, IoError> create_file(const std::filesystem::path& name, mode_t mode) const;
  // The temporary file beside `target_name` that temporary_file_create makes beside a path (a unique name
  // ending in `suffix`, made exclusively, each name given to `note` first as path_of(name)). Its `path`
  // is path_of(its name). "io.error" {detail}.
  AppResult<TemporaryFile> create_temporary(const std::filesystem::path& target_name, std::string_view suffix,
                                            mode_t mode, const TemporaryNote& note = {}) const;
  // What has `name` here: 0 with `st` filled, or the errno. Links are not followed.
  int stat_of(const std::filesystem::path& name, struct stat& st) const;

  // Removes the file or link `name` (a link itself, never what it points to). Errors ignored.
  void remove(const std::filesystem::path& name) const noexcept;
  // Removes `name` with everything in it when it is a real folder, or the file or link of that name.
  // Links inside are removed, never followed. Errors ignored.
  void remove_tree(const std::filesystem::path& name) const noexcept;

  // Renames `from` over `to` (both names here) when a rename may put a file there (replaceable_destination:
  // nothing, a regular file or a link has the name), while the folder is in place; then syncs the folder.
  // On failure `from` is left for the caller to remove.
  zv::Result<void, IoError> rename_over(const std::filesystem::path& from,
                                        const std::filesystem::path& to) const;

  // Makes the names of this folder durable; failures are ignored (folder_sync).
  void sync() const noexcept;

 private:
  OpenFolder(int fd, std::filesystem::path path, dev_t dev, ino_t ino)
      : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino) {}
  static zv::Result<OpenFolder, IoError> adopt(int fd, std::filesystem::path path);

  int fd_ = -1;
  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace zv
