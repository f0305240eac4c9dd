#include "app/src/project/archive_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "app/src/core/file_write.h"
#include "app/src/core/path_text.h"
#include "app/src/core/utf8.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/project/dir_list.h"
#include "app/src/project/document_json.h"
#include "app/src/project/file_names.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_view.h"
#include "app/src/project/zip_writer.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Sizes above this need the large-file form of an entry.
constexpr std::uint64_t kZip32Limit = 4294967294ull;

// Whole components, "." and repeated separators aside; ".." is a component like any other.
bool starts_with_components(const fs::path& base, const fs::path& p) {
  auto parts = [](const fs::path& x) {
    std::vector<std::string> out;
    for (const auto& c : x) {
      if (c.empty() || c == ".") continue;
      out.push_back(c.native());
    }
    return out;
  };
  const auto b = parts(base), q = parts(p);
  if (b.size() > q.size() || base.is_absolute() != p.is_absolute()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != q[i]) return false;
  }
  return true;
}

std::optional<fs::path> real_path(const fs::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return fs::path(buf);
}

bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with_zorvane(const std::string& name) {
  static constexpr std::string_view kExt = ".zorvane";
  if (name.size() <= kExt.size()) return false;
  for (std::size_t i = 0; i < kExt.size(); ++i) {
    char c = name[name.size() - kExt.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

// "media/<prefix>-<name>", or with " (k)" before the extension while another file holds the name.
std::string free_media_name(const std::string& prefix, const std::string& file_name,
                            const std::set<std::string>& taken) {
  const fs::path f(file_name);
  const std::string stem = f.stem().native(), ext = f.extension().native();
  std::string name = "media/" + prefix + "-" + file_name;
  for (int k = 2; taken.count(name); ++k) {
    name = "media/" + prefix + "-" + stem + " (" + std::to_string(k) + ")" + ext;
  }
  return name;
}

// The temporary archive, removed unless it was renamed into place.
struct TempArchive {
  fs::path path;
  int fd = -1;
  bool keep = false;
  ~TempArchive() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

AppResult<void> copy_entry(ZipWriter& zip, const std::string& name, const fs::path& file, JobHandle& job,
                           std::uint64_t& copied, std::uint64_t total) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return Err{apperror_from_errno(errno)};
  const bool large = static_cast<std::uint64_t>(st.st_size) > kZip32Limit;
  ZV_TRY(zip.begin_entry(name, ZipMethod::Stored, large));
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Err{apperror_from_errno(errno)};
  const std::uint64_t before = copied;
  FdSource source(in);
  ZipEntrySink sink(zip);
  auto r = copy_file_with_progress(source, sink, job, copied, total);
  ::close(in);
  ZV_TRY(std::move(r));
  // A file that grew past the small form while it was copied would get a truncated size field.
  if (!large && copied - before > kZip32Limit)
    return Err{apperror_from_zip(ZipError{std::nullopt, "a file grew while it was archived"})};
  return zip.end_entry();
}

AppResult<void> project_archive_job(JobHandle& job, const fs::path& folder, const fs::path& dest,
                                    const Document& doc, bool with_sources) {
  job.report_progress(0.0, "project.archiving");
  ArchivePlan plan = project_archive_plan(folder, doc, with_sources);
  for (const auto& name : plan.missing)
    (void)job.log(LogLevel::Warn, app_error_new("project.sourceMissing").with("name", name));
  const std::string json = document_serialize_pretty(plan.document);

  std::uint64_t total = 0;
  for (const auto& f : plan.files) {
    struct stat st {};
    if (::stat(f.full.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  total = std::max<std::uint64_t>(total, 1);

  // A name of its own in the destination's folder: two exports to one destination never share it.
  TempArchive tmp;
  tmp.path = unique_temporary_path(dest, kTempSuffix);
  tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (tmp.fd < 0) {
    const int e = errno;
    tmp.path.clear();
    return Err{apperror_from_errno(e)};
  }

  {
    ZV_TRY_ASSIGN(ZipWriter zip, ZipWriter::open(tmp.fd));
    ZV_TRY(zip.begin_entry(plan.root + "/" + kProjectFile, ZipMethod::Deflate6, false));
    ZV_TRY(zip.write(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())));
    ZV_TRY(zip.end_entry());
    std::uint64_t copied = 0;
    for (const auto& f : plan.files)
      ZV_TRY(copy_entry(zip, plan.root + "/" + f.name, f.full, job, copied, total));
    ZV_TRY(zip.finish());
  }
  if (::fsync(tmp.fd) != 0) return Err{apperror_from_errno(errno)};
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return Err{apperror_from_errno(errno)};
  if (::rename(tmp.path.c_str(), dest.c_str()) != 0) return Err{apperror_from_errno(errno)};
  tmp.keep = true;
  folder_sync(dest.parent_path());
  return Ok{};
}

}  // namespace

ArchivePlan project_archive_plan(const fs::path& folder, const Document& doc, bool with_sources) {
  ArchivePlan plan;
  plan.document = doc;
  const std::string folder_name = folder.filename().native();
  plan.root = ends_with_zorvane(folder_name) ? folder_name : sanitize_file_name(doc.name) + ".zorvane";

  std::set<std::string> taken;
  for (const char* sub : {kHistoryDir, kMediaDir}) {
    for (auto& f : list_dir_files(folder / sub)) {
      ArchiveFile a{std::string(sub) + "/" + f.relative.native(), std::move(f.full)};
      taken.insert(a.name);
      plan.files.push_back(std::move(a));
    }
  }
  if (!with_sources) return plan;

  std::map<std::string, std::string> by_file;  // resolved path -> entry name
  for (auto& t : plan.document.tracks) {
    const auto resolved = project_resolve_source(folder, t.source.path);
    if (!resolved || starts_with_components(folder, *resolved)) continue;
    if (!regular_file(*resolved)) {
      plan.missing.push_back(t.name);
      continue;
    }
    const fs::path real = real_path(*resolved).value_or(resolved->lexically_normal());
    auto known = by_file.find(real.native());
    if (known == by_file.end()) {
      const std::string prefix = t.source.sha256.substr(0, 12);
      const std::string name = free_media_name(prefix, utf8_lossy(resolved->filename().native()), taken);
      taken.insert(name);
      plan.files.push_back(ArchiveFile{name, *resolved});
      known = by_file.emplace(real.native(), name).first;
    }
    t.source.path = known->second;
  }
  return plan;
}

AppResult<JobTask> project_export_job_spec(ProjectService& svc, const fs::path& path, const fs::path& dest,
                                           bool with_sources) {
  ZV_TRY_ASSIGN(Document doc, project_load_document(svc, path));
  ZV_TRY_ASSIGN(const fs::path folder, path_normalize_absolute(path));
  const auto real_folder = real_path(folder);
  const auto real_parent = real_path(dest.parent_path().empty() ? fs::path(".") : dest.parent_path());
  if (real_folder && real_parent && starts_with_components(*real_folder, *real_parent))
    return Err{app_error_new("settings.invalidDir").with("path", path_text(dest))};

  JobTask task;
  task.kind = kProjectExportKind;
  task.params = JsonValue::object();
  task.params.set("path", path_text(path)).set("dest", path_text(dest)).set("withSources", with_sources);
  task.pausable = true;
  task.body = [folder, dest, doc = std::move(doc), with_sources](JobHandle& job) {
    return project_archive_job(job, folder, dest, doc, with_sources);
  };
  return task;
}

}  // namespace zv
