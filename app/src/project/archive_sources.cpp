/*
 * Collects every document the project folder holds, hashes the files their tracks name outside the
 * media folder, and stores what does not match as a JSON array of records. The check hands its
 * list to the writer, and the reader later turns the same file back into records. The file in the
 * folder is the only link between the two, as no state is kept in memory. The two stamp helpers
 * share the member names, so they have to change together.
 */
#include "app/src/project/archive_sources.h"

#include <algorithm>
#include <map>

#include "app/src/library/library_service.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_view.h"
#include "app/src/project/version_files.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/pseudo_fs.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// A project has at most 64 tracks: a list of them is a few kilobytes.
constexpr std::uint64_t kUnverifiedFileCap = 1u << 20;

// A key renamed here but not in stamp_from_json makes that function refuse each record written
// afterwards.
JsonValue stamp_json(const UnverifiedSource& s) {
  JsonValue o = JsonValue::object();
  o.set("path", s.path).set("sha256", s.sha256);
  o.set("device", s.stamp.device).set("inode", s.stamp.inode).set("size", s.stamp.size);
  o.set("modifiedNs", s.stamp.modified_ns);
  return o;
}

// One missing or badly typed member drops the whole record, so no record comes back with a part
// filled in by default.
std::optional<UnverifiedSource> stamp_from_json(const JsonValue& v) {
  if (!v.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const JsonValue* m = v.find(key);
    if (!m) return std::nullopt;
    auto r = json_string(*m);
    return r.ok() ? std::optional<std::string>(r.value()) : std::nullopt;
  };
  auto unsigned_of = [&](const char* key) -> std::optional<std::uint64_t> {
    const JsonValue* m = v.find(key);
    if (!m) return std::nullopt;
    auto r = json_u64(*m);
    return r.ok() ? std::optional<std::uint64_t>(r.value()) : std::nullopt;
  };
  const JsonValue* modified = v.find("modifiedNs");
  const auto path = text("path"), sha = text("sha256");
  const auto device = unsigned_of("device"), inode = unsigned_of("inode"), size = unsigned_of("size");
  if (!modified || !path || !sha || !device || !inode || !size) return std::nullopt;
  // Read as a signed number, unlike device, inode and size, so a negative modification time is
  // accepted.
  auto ns = json_i64(*modified);
  if (!ns.ok()) return std::nullopt;
  return UnverifiedSource{*path, *sha, FileStamp{*device, *inode, *size, ns.value()}};
}

}  // namespace

// Judges the text alone and never looks at the disk. The first component that is neither empty nor
// "." must be "media": "./media/a.wav" gives true, "other/media/a.wav" false. An empty path has no
// such component and gives false.
bool source_in_project_media(const std::string& source_path) {
  const fs::path p(source_path);
  if (p.is_absolute()) return false;
  bool first = true, media = false;
  for (const auto& part : p) {
    // Tested on every component, also after the first name has settled `media`, because a ".." may
    // come later: "media/../a.wav" is refused, and so is "media/x/../a.wav", which would stay
    // inside.
    if (part == "..") return false;
    if (part.empty() || part == ".") continue;
    if (first) media = part == "media";
    first = false;
  }
  return media;
}

std::vector<Document> project_documents_held(const fs::path& folder, const Document& doc) {
  std::vector<Document> docs{doc};
  if (auto autosave = project_read_document_file(folder / kAutosaveFile); autosave.ok())
    docs.push_back(std::move(autosave).value());
  for (auto& v : project_versions_stored(folder)) docs.push_back(std::move(v.version.document));
  return docs;
}

AppResult<void> archive_check_sources(const fs::path& folder, const Document& doc,
                                      const HashCheckpoint& checkpoint) {
  std::vector<UnverifiedSource> differing;
  std::map<std::string, std::optional<std::string>> hashes;  // resolved path -> content hash, none: unread
  // A version restored or an autosave recovered plays its sources as much as the document does.
  std::vector<const Track*> tracks;
  // Must outlive `tracks`, which points into these documents, and must not change once the
  // pointers are taken.
  const std::vector<Document> docs = project_documents_held(folder, doc);
  for (const auto& d : docs) {
    for (const auto& t : d.tracks) tracks.push_back(&t);
  }
  for (const Track* track : tracks) {
    const Track& t = *track;
    if (source_in_project_media(t.source.path)) continue;
    const auto resolved = project_resolve_source(folder, t.source.path);
    if (!resolved || !regular_file_stamp(*resolved) || path_on_pseudo_file_system(*resolved))
      continue;  // missing anyway
    // Keyed by the resolved path, so tracks of several documents that lead to one file share one
    // hash. A failed read is kept as an empty value and is not tried again.
    auto hash = hashes.find(resolved->native());
    if (hash == hashes.end()) {
      auto actual = sha256_file(*resolved, checkpoint);
      // Only a cancellation ends the check. Another hashing error is stored as no hash, which then
      // counts as differing.
      if (!actual.ok() && actual.error().code == "jobs.cancelled") return Err{actual.error()};
      hash = hashes.emplace(resolved->native(), actual.ok() ? std::optional(actual.value()) : std::nullopt)
                 .first;
    }
    // Compared with this track's own record: of two tracks naming one file with different hashes,
    // one can pass while the other is listed.
    if (hash->second && *hash->second == t.source.sha256) continue;
    // Stamped after the hash: a file that changed while it was read is stamped as it is now.
    const auto stamp = regular_file_stamp(*resolved);
    // The document, its autosave and its versions often repeat a source, and one record per pair
    // of path and hash is enough. The same path with another recorded hash gets a record of its
    // own.
    const bool known = std::any_of(differing.begin(), differing.end(), [&](const UnverifiedSource& u) {
      return u.path == t.source.path && u.sha256 == t.source.sha256;
    });
    // A file that has gone since it was hashed gives no stamp and is left out.
    if (stamp && !known) differing.push_back(UnverifiedSource{t.source.path, t.source.sha256, *stamp});
  }
  return project_unverified_sources_write(folder, differing);
}

std::vector<UnverifiedSource> project_unverified_sources(const fs::path& folder) {
  std::vector<UnverifiedSource> out;
  auto file = user_file_open(folder / kUnverifiedSourcesFile);
  if (!file.ok()) return out;
  auto bytes = user_file_read_all(file.value(), kUnverifiedFileCap);
  if (!bytes.ok() || !bytes.value()) return out;
  const auto& b = *bytes.value();
  auto parsed = json_parse(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (!parsed.ok() || !parsed.value().is_array()) return out;
  for (const auto& v : parsed.value().as_array()) {
    // Entries are judged one by one: a record that does not read is skipped and the others are
    // kept.
    if (auto s = stamp_from_json(v)) out.push_back(std::move(*s));
  }
  return out;
}

AppResult<void> project_unverified_sources_write(const fs::path& folder,
                                                 const std::vector<UnverifiedSource>& sources) {
  // Returns before the disk is touched, so a list already in the folder stays as it is.
  if (sources.empty()) return Ok{};
  JsonValue list = JsonValue::array();
  for (const auto& s : sources) list.push(stamp_json(s));
  return file_write_atomic(folder / kUnverifiedSourcesFile, json_write(list));
}

}  // namespace zv
