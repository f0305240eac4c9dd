// The lock that keeps one project folder open in at most one place: an open file description lock on
// "<folder>/.lock", so a second attempt fails from another process and from this one alike.
#pragma once

#include <filesystem>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Held while it lives. Moving hands the lock over; destruction releases it.
class ProjectLock {
 public:
  ProjectLock() = default;
  ProjectLock(ProjectLock&& other) noexcept;
  ProjectLock& operator=(ProjectLock&& other) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  ~ProjectLock();

  // Deletes ".lock" while still holding it, then closes: anyone who opened the old file before the
  // deletion finds, once it gets the lock, that the name no longer leads to it and starts over. A failed
  // deletion is ignored. Safe to call twice.
  void release();

  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  friend AppResult<ProjectLock> project_lock_acquire(const std::filesystem::path& folder);
  ProjectLock(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}

  int fd_ = -1;
  std::filesystem::path folder_;
};

// Opens (creating, never truncating, never through a link) "<folder>/.lock", takes a write lock on the
// whole file without waiting, makes sure the name still leads to the locked file (retrying when a release
// removed it in between), then writes the process id in decimal as its only content. "project.alreadyOpen"
// {path: the folder} when someone holds it; "io.error" {detail: "« .lock » n'est pas un fichier
// ordinaire"} when a link, a FIFO or a folder has the name, left as it is; "io.error" {detail} for
// anything else.
AppResult<ProjectLock> project_lock_acquire(const std::filesystem::path& folder);

}  // namespace zv
