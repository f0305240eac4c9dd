#include "app/src/project/archive_export.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "app/src/core/destination_name.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/library/library_service.h"
#include "app/src/project/dir_list.h"
#include "app/src/project/document_json.h"
#include "app/src/project/file_names.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_view.h"
#include "app/src/project/version_files.h"
#include "app/src/project/zip_copy.h"
#include "zorvane-base/src/file/atomic_file.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/own_folder.h"
#include "zorvane-base/src/file/pseudo_fs.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/ascii_case.h"
#include "zorvane-base/src/text/utf8.h"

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

// A name made of the extension alone is not a project folder's.
bool ends_with_zorvane(const std::string& name) {
  static constexpr std::string_view kExt = ".zorvane";
  return name.size() > kExt.size() && ascii_iends_with(name, kExt);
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

AppResult<void> text_entry(ZipWriter& zip, const std::string& name, const std::string& text,
                           std::uint64_t& copied) {
  ZV_TRY(zip_lift(zip.begin_entry(name, ZipMethod::Stored, false)));
  ZV_TRY(zip_lift(zip.write(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))));
  copied += text.size();
  return zip_lift(zip.end_entry());
}

AppResult<void> copy_entry(ZipWriter& zip, const std::string& name, const fs::path& file, JobHandle& job,
                           std::uint64_t& copied, std::uint64_t total) {
  // The plan saw a regular file; one swapped in since (a FIFO, a device) must not hold the job thread.
  ZV_TRY_ASSIGN(const UserFile in, user_file_open(file));
  const bool large = in.size() > kZip32Limit;
  ZV_TRY(zip_lift(zip.begin_entry(name, ZipMethod::Stored, large)));
  const std::uint64_t before = copied;
  FdSource source(in.fd());
  ZipEntrySink sink(zip);
  ZV_TRY(copy_file_with_progress(source, sink, job, copied, total));
  // A file that grew past the small form while it was copied would get a truncated size field.
  if (!large && copied - before > kZip32Limit)
    return Err{apperror_from_zip(ZipError{std::nullopt, "un fichier a grandi pendant son archivage"})};
  return zip_lift(zip.end_entry());
}

AppResult<void> project_archive_job(JobHandle& job, const fs::path& folder, const fs::path& dest,
                                    const Document& doc, bool with_sources) {
  job.report_progress(0.0, "project.archiving");
  ZV_TRY_ASSIGN(const ArchivePlan plan,
                project_archive_plan(folder, doc, with_sources, [&job] { return job.checkpoint(); }));
  for (const auto& name : plan.missing)
    (void)job.log(LogLevel::Warn,
                  apperror_add_param_str(app_error_new("project.sourceMissing"), "name", name));
  for (const auto& name : plan.changed)
    (void)job.log(LogLevel::Warn,
                  apperror_add_param_str(app_error_new("project.sourceChanged"), "name", name));
  const std::string json = document_serialize_pretty(plan.document);

  std::uint64_t total = 0;
  for (const auto& f : plan.files) {
    struct stat st {};
    if (f.text)
      total += f.text->size();
    else if (::stat(f.full.c_str(), &st) == 0)
      total += static_cast<std::uint64_t>(st.st_size);
  }
  total = std::max<std::uint64_t>(total, 1);

  // A name of its own in the destination's folder: two exports to one destination never share it, and a
  // kill leaves it to be removed at the next start.
  ZV_TRY_ASSIGN(AtomicFile archive, AtomicFile::create(dest, kTempSuffix, 0666,
                                                       [&job](const fs::path& p) { job.note_temporary(p); }));

  {
    ZV_TRY_ASSIGN(ZipWriter zip, zip_lift(ZipWriter::open(archive.fd())));
    ZV_TRY(zip_lift(zip.begin_entry(plan.root + "/" + kProjectFile, ZipMethod::Deflate6, false)));
    ZV_TRY(zip_lift(zip.write(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()))));
    ZV_TRY(zip_lift(zip.end_entry()));
    std::uint64_t copied = 0;
    for (const auto& f : plan.files) {
      if (f.text)
        ZV_TRY(text_entry(zip, plan.root + "/" + f.name, *f.text, copied));
      else
        ZV_TRY(copy_entry(zip, plan.root + "/" + f.name, f.full, job, copied, total));
    }
    ZV_TRY(zip_lift(zip.finish()));
  }
  return archive.commit();
}

}  // namespace

AppResult<ArchivePlan> project_archive_plan(const fs::path& folder, const Document& doc, bool with_sources,
                                            const HashCheckpoint& checkpoint) {
  ArchivePlan plan;
  plan.document = doc;
  const std::string folder_name = folder.filename().native();
  plan.root = ends_with_zorvane(folder_name) ? folder_name : sanitize_file_name(doc.name) + ".zorvane";

  std::set<std::string> taken;
  for (const char* sub : {kHistoryDir, kMediaDir}) {
    // Never packed through a link at the folder itself: the archive would carry what it points to.
    ZV_TRY(own_folder_present(folder / sub));
    for (auto& f : list_dir_files(folder / sub)) {
      ArchiveFile a{std::string(sub) + "/" + f.relative.native(), std::move(f.full), std::nullopt};
      taken.insert(a.name);
      plan.files.push_back(std::move(a));
    }
  }
  if (!with_sources) return plan;

  std::map<std::string, std::string> by_file;  // resolved path -> entry name
  std::map<std::string, std::string> hashes;   // resolved path -> its content's SHA-256
  // Points the outside sources of `d` at their entries, adding each file once; answers whether any
  // source was pointed inside. Only the document's tracks are reported: a version's may name tracks the
  // project no longer has.
  auto point_inside = [&](Document& d, bool versioned) -> AppResult<bool> {
    auto report = [versioned](std::vector<std::string>& list, const std::string& name) {
      if (!versioned) list.push_back(name);
    };
    bool pointed = false;
    for (auto& t : d.tracks) {
      const auto resolved = project_resolve_source(folder, t.source.path);
      if (!resolved || starts_with_components(folder, *resolved)) continue;
      if (!regular_file_exists(*resolved) || path_on_pseudo_file_system(*resolved)) {
        report(plan.missing, t.name);
        continue;
      }
      const fs::path real = real_path(*resolved).value_or(resolved->lexically_normal());
      auto hash = hashes.find(real.native());
      if (hash == hashes.end()) {
        ZV_TRY_ASSIGN(std::string actual, sha256_file(*resolved, checkpoint));
        hash = hashes.emplace(real.native(), std::move(actual)).first;
      }
      if (hash->second != t.source.sha256) {
        report(plan.changed, t.name);
        continue;
      }
      auto known = by_file.find(real.native());
      if (known == by_file.end()) {
        const std::string prefix = t.source.sha256.substr(0, 12);
        const std::string name = free_media_name(prefix, utf8_lossy(resolved->filename().native()), taken);
        taken.insert(name);
        plan.files.push_back(ArchiveFile{name, *resolved, std::nullopt});
        known = by_file.emplace(real.native(), name).first;
      }
      t.source.path = known->second;
      pointed = true;
    }
    return pointed;
  };
  ZV_TRY(point_inside(plan.document, false));
  // The versions travel with the document: a restore on the other side must find their sources inside
  // too, and this machine's paths are no business of the archive's reader.
  for (auto& stored : project_versions_stored(folder)) {
    ZV_TRY_ASSIGN(const bool pointed, point_inside(stored.version.document, true));
    if (!pointed) continue;
    const std::string name = std::string(kHistoryDir) + "/" + stored.file_name;
    for (auto& f : plan.files) {
      if (f.name == name) f.text = version_file_text(stored.version);
    }
  }
  return plan;
}

AppResult<JobTask> project_export_job_spec(ProjectService& svc, const fs::path& path, const fs::path& dest,
                                           bool with_sources) {
  ZV_TRY_ASSIGN(Document doc, project_load_document(svc, path));
  ZV_TRY_ASSIGN(const fs::path folder, path_normalize_absolute(path));
  ZV_TRY(destination_name_fits(dest));
  const auto real_folder = real_path(folder);
  const auto real_parent = real_path(dest.parent_path().empty() ? fs::path(".") : dest.parent_path());
  // Nor may the archive take the place of a folder, a device, a FIFO or a socket.
  if ((real_folder && real_parent && starts_with_components(*real_folder, *real_parent)) ||
      !replaceable_destination(dest).ok())
    return Err{apperror_add_param_str(app_error_new("settings.invalidDir"), "path", path_text(dest))};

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
