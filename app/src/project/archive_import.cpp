#include "app/src/project/archive_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/src/jobs/job_handle.h"
#include "app/src/project/archive_entries.h"
#include "app/src/project/archive_sources.h"
#include "app/src/project/file_copy.h"
#include "app/src/project/file_names.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_id.h"
#include "app/src/project/zip_copy.h"
#include "app/src/store/projects_db.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {

constexpr Logger kLog("project");

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingPrefix = ".import-";

// What an archive may unpack to: its own size times this, or this floor for a small one. A project's
// audio is stored, not deflated (a deflated recording is still 1:1 to 3:1, its documents 10:1), while
// deflate reaches 1000:1 on zeros.
constexpr std::uint64_t kMaxExpansion = 100;
constexpr std::uint64_t kExpansionFloor = 64ull << 20;

struct Recorded {
  ArchivePath path;
  const ZipEntryInfo* entry;
  bool folder;
};

// The staging folder: locked while this job works in it, so that the start-up sweep of another program
// over the same projects folder leaves it alone; removed with everything in it unless it was moved. It is
// written, moved and removed through the projects folder and itself held open, wherever the projects
// folder goes meanwhile.
struct Staging {
  std::optional<OpenFolder> projects;
  std::optional<OpenFolder> folder;
  fs::path path;
  int fd = -1;
  bool moved = false;
  ~Staging() {
    if (fd >= 0) ::close(fd);
    if (!moved && projects && !path.empty()) projects->remove_tree(path.filename());
  }
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

fs::path join(const fs::path& base, const ArchivePath& rel) {
  fs::path p = base;
  for (const auto& c : rel) p /= c;
  return p;
}

// `target` reaches the staging folder through its descriptor (OpenFolder::reach).
AppResult<void> extract_file(ZipReader& zip, const ZipEntryInfo& e, const fs::path& target, JobHandle& job,
                             std::uint64_t& copied, std::uint64_t total) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Err{apperror_from_io(ec)};
  ZV_TRY(zip_lift(zip.open_entry(e)));
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  // The reader refuses a member that would inflate past its declared size.
  ZipEntrySource source(zip);
  FdSink sink(fd);
  auto r = copy_file_with_progress(source, sink, job, copied, total);
  // The staging folder is renamed into place only once everything in it is on the disk.
  if (r.ok() && ::fsync(fd) != 0) r = Err{apperror_from_errno(errno)};
  if (::close(fd) != 0 && r.ok()) r = Err{apperror_from_errno(errno)};
  ZV_TRY(std::move(r));
  return zip_lift(zip.close_entry());
}

AppResult<void> register_project(const ProjectService& svc, JobHandle& job, Staging& staging,
                                 const fs::path& projects_dir, const Document& doc) {
  // Never over a folder another writer placed since the name was picked: then the next free name.
  ZV_TRY_ASSIGN(const fs::path final, place_under_free_name(*staging.projects, staging.path.filename(), [&] {
                  return unique_child_path(projects_dir, doc.name);
                }));
  staging.moved = true;
  staging.projects->sync();
  ZV_TRY(projects_touch(*svc.store, path_text(final), doc.name, doc.createdAt, std::nullopt));
  svc.notifier();
  (void)job.log(LogLevel::Info, apperror_add_param_str(app_error_new("project.imported"), "name", doc.name));
  return Ok{};
}

AppResult<void> project_import_job(JobHandle& job, const ProjectService& svc, const fs::path& archive,
                                   const fs::path& projects_dir_given) {
  job.report_progress(0.0, "project.extracting");
  // The archive is the user's pick: a FIFO there must not hold the job thread.
  ZV_TRY_ASSIGN(const UserFile archive_file, user_file_open(archive));
  ZV_TRY_ASSIGN(ZipReader zip, zip_lift(ZipReader::open(archive_file.fd())));
  ZV_TRY_ASSIGN(const std::vector<ZipEntryInfo> entries, zip_lift(zip.entries()));

  // Every entry is vetted, those outside the project root too, before anything is written.
  std::vector<Recorded> recorded;
  std::vector<ArchiveItem> items;
  recorded.reserve(entries.size());
  items.reserve(entries.size());
  for (const auto& e : entries) {
    auto path = archive_enclosed_path(e.name);
    if (!path || zip_entry_is_link(e.external_attributes))
      return Err{apperror_add_param_str(app_error_new("project.unsafeArchive"), "name", utf8_lossy(e.name))};
    const bool folder = archive_entry_is_folder(e.name);
    items.push_back(ArchiveItem{*path, folder});
    recorded.push_back(Recorded{std::move(*path), &e, folder});
  }
  const auto root = archive_project_root(items);
  if (!root) return Err{app_error_new("project.invalidArchive", kProjectFile)};

  std::uint64_t total = 0, unpacked = 0;
  for (const auto& r : recorded) {
    total = saturating_add(total, r.entry->uncompressed_size);
    if (!r.folder && archive_path_under_root(*root, r.path))
      unpacked = saturating_add(unpacked, r.entry->uncompressed_size);
  }
  total = std::max<std::uint64_t>(total, 1);

  ZV_TRY_ASSIGN(const fs::path projects_dir, path_normalize_absolute(projects_dir_given));
  std::error_code ec;
  fs::create_directories(projects_dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  // What the directory declares must fit before the first byte is written.
  struct statvfs vfs {};
  if (::statvfs(projects_dir.c_str(), &vfs) == 0 &&
      unpacked > static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize))
    return Err{apperror_from_errno(ENOSPC)};
  if (unpacked > std::max(kExpansionFloor, saturating_mul(archive_file.size(), kMaxExpansion)))
    return Err{app_error_new("project.invalidArchive", "unpacks to far more than its size")};

  Staging staging;
  auto projects = OpenFolder::open(projects_dir);
  if (!projects.ok()) return Err{apperror_from_io(projects.error())};
  staging.projects.emplace(std::move(projects).value());
  const fs::path staging_name = std::string(kStagingPrefix) + new_id();
  auto made = staging.projects->make_child(staging_name);
  if (!made.ok()) return Err{apperror_from_io(made.error())};
  staging.folder.emplace(std::move(made).value());
  staging.path = projects_dir / staging_name;
  staging.fd =
      ::openat(staging.projects->fd(), staging_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (staging.fd < 0 || ::flock(staging.fd, LOCK_EX) != 0) return Err{apperror_from_errno(errno)};

  std::uint64_t copied = 0;
  for (const auto& r : recorded) {
    const auto rest = archive_path_under_root(*root, r.path);
    if (!rest) continue;
    const fs::path target = join(staging.folder->reach("."), *rest);
    if (r.folder) {
      fs::create_directories(target, ec);
      if (ec) return Err{apperror_from_io(ec)};
      continue;
    }
    ZV_TRY(extract_file(zip, *r.entry, target, job, copied, total));
  }

  ZV_TRY_ASSIGN(const Document doc, project_read_in_dir(staging.path));
  ZV_TRY(archive_check_sources(staging.path, doc, [&job] { return job.checkpoint(); }));
  return register_project(svc, job, staging, projects_dir, doc);
}

bool staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + 16) return false;
  for (char c : name.substr(kStagingPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

JobTask project_import_job_spec(const ProjectService& svc, const fs::path& archive,
                                const fs::path& projects_dir) {
  JobTask task;
  task.kind = kProjectImportKind;
  task.params = JsonValue::object();
  task.params.set("archive", path_text(archive)).set("projectsDir", path_text(projects_dir));
  task.pausable = true;
  task.body = [svc, archive, projects_dir](JobHandle& job) {
    return project_import_job(job, svc, archive, projects_dir);
  };
  return task;
}

void project_import_sweep(const fs::path& projects_dir) {
  DIR* d = ::opendir(projects_dir.c_str());
  if (!d) return;
  std::vector<fs::path> found;
  while (const dirent* e = ::readdir(d)) {
    if (staging_name(e->d_name)) found.push_back(projects_dir / e->d_name);
  }
  ::closedir(d);
  for (const auto& p : found) {
    // O_NOFOLLOW: a link of that name is not ours to follow.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;  // an import of another program is working in it
    }
    std::error_code ec;
    abandoned_claim_remove(p);
    fs::remove_all(p, ec);
    ::close(fd);
    if (ec)
      kLog.warn("unfinished import %s not removed: %s", path_text(p).c_str(), ec.message().c_str());
    else
      kLog.info("removed the unfinished import %s", path_text(p).c_str());
  }
}

}  // namespace zv
