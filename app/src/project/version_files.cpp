/*
 * Stores snapshots of a project's document as JSON files in its history folder and reads them
 * back. Writing picks a free number, which becomes both the file name and the savedAt inside.
 * Reading goes through project_version_read, which the listing functions share, so they pass over
 * a file that fails there. The newest-time lookup scans the directory itself and stops at the
 * first version that reads, to avoid decoding them all.
 */
#include "app/src/project/version_files.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <system_error>

#include "app/src/core/clock.h"
#include "app/src/project/dir_list.h"
#include "app/src/project/document_json.h"
#include "app/src/project/project_files.h"
#include "app/src/project/record_json.h"
#include "zorvane-base/src/file/own_folder.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

fs::path version_path(const fs::path& history, std::int64_t t) {
  return history / (std::to_string(t) + ".json");
}

// Null reads as no label. An empty string would stay a present, empty label here, since only
// version_file_text turns it into null.
JsonResult<std::optional<std::string>> read_label(const JsonValue& v) {
  if (v.is_null()) return std::optional<std::string>{};
  ZV_TRY_ASSIGN(std::string s, json_string(v));
  return std::optional<std::string>{std::move(s)};
}

}  // namespace

// all_of is true for an empty range, hence the separate check for an empty id.
bool version_id_valid(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

JsonValue version_info_to_json(const VersionInfo& v) {
  JsonValue o = JsonValue::object();
  o.set("id", v.id).set("label", JsonValue::opt(v.label)).set("auto", v.automatic);
  o.set("savedAt", v.savedAt).set("trackCount", static_cast<std::uint64_t>(v.trackCount));
  return o;
}

AppResult<std::int64_t> project_version_write(const fs::path& folder, const Document& doc,
                                              const std::optional<std::string>& label, bool automatic) {
  return project_version_write_at(folder, doc, label, automatic, now_unix_ms());
}

AppResult<std::int64_t> project_version_write_at(const fs::path& folder, const Document& doc,
                                                 const std::optional<std::string>& label, bool automatic,
                                                 std::int64_t now_ms) {
  const fs::path history = folder / kHistoryDir;
  ZV_TRY(own_folder_create(history));
  // A savedAt is never reused: two versions within one millisecond take consecutive numbers.
  std::int64_t t = std::max<std::int64_t>(now_ms, 0);
  while (name_taken(version_path(history, t))) ++t;

  // The same t names the file and fills savedAt, so the two agree. For now_ms 5000 with 5000.json
  // and 5001.json taken, both are 5002.
  ZV_TRY(project_write_document_text(version_path(history, t),
                                     version_file_text(VersionFile{label, automatic, t, doc})));
  return t;
}

std::string version_file_text(const VersionFile& v) {
  JsonValue file = JsonValue::object();
  file.set("label", v.label && !v.label->empty() ? JsonValue(*v.label) : JsonValue());
  file.set("auto", v.automatic).set("savedAt", v.savedAt).set("document", document_to_value(v.document));
  return json_write_pretty(file, 2);
}

AppResult<VersionFile> project_version_read(const fs::path& path) {
  auto bytes = project_read_file_bytes(path);
  if (!bytes.ok()) return Err{apperror_from_io(bytes.error())};
  auto value = json_parse(bytes.value());
  if (!value.ok()) return Err{apperror_from_json(value.error())};
  const JsonValue& v = value.value();

  // A lambda lets the ZV_TRY macros return a JsonResult, so every field error is turned into an
  // AppResult at one place below.
  auto fields = [&]() -> JsonResult<VersionFile> {
    ZV_TRY_ASSIGN(auto r, record_open(v, "struct VersionFile", {"label", "auto", "savedAt", "document"}));
    VersionFile f;
    // Label is looked up first, so a file without it still reads and keeps the default, none.
    if (r.get("label") != nullptr) {
      ZV_TRY_ASSIGN(f.label, record_field(r, "label", read_label));
    }
    ZV_TRY_ASSIGN(f.automatic, record_field(r, "auto", json_bool));
    ZV_TRY_ASSIGN(f.savedAt, record_field(r, "savedAt", json_i64));
    // Checks only the type. Decoding here would turn the document's own errors, such as
    // project.newerSchema, into json.error.
    ZV_TRY(record_field(r, "document", [](const JsonValue& d) -> JsonResult<void> {
      if (!d.is_object()) return zv::Err{json_invalid_type(d, "a document object")};
      return Ok{};
    }));
    return f;
  }();
  if (!fields.ok()) return Err{apperror_from_json(fields.error())};
  VersionFile out = std::move(fields).value();
  // The key is known to be there, since the fields step fails without it.
  ZV_TRY_ASSIGN(out.document, document_from_json(*v.find("document")));
  return out;
}

std::vector<StoredVersion> project_versions_stored(const fs::path& folder) {
  std::vector<StoredVersion> out;
  for (auto& f : list_dir_files(folder / kHistoryDir)) {
    const std::string& rel = f.relative.native();
    if (rel.find('/') != std::string::npos) continue;  // only files directly in history
    auto version = project_version_read(f.full);
    if (!version.ok()) continue;
    out.push_back(StoredVersion{rel, std::move(f.full), std::move(version).value()});
  }
  return out;
}

std::vector<VersionInfo> project_versions_read(const fs::path& folder) {
  std::vector<VersionInfo> out;
  for (const auto& s : project_versions_stored(folder)) {
    // "+1000.json" or "1e3.json" may read as a version, but no restore would find it by that id.
    const std::string id = fs::path(s.file_name).stem().native();
    if (!version_id_valid(id)) continue;
    const VersionFile& v = s.version;
    // The id comes from the name and savedAt from the content. A copy named 4000.json holding
    // savedAt 5000 is listed as id 4000 but sorted at 5000.
    out.push_back(VersionInfo{id, v.label, v.automatic, v.savedAt, v.document.tracks.size()});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const VersionInfo& a, const VersionInfo& b) { return a.savedAt > b.savedAt; });
  return out;
}

std::optional<std::int64_t> project_newest_version_saved_at(const fs::path& folder) {
  const fs::path history = folder / kHistoryDir;
  std::vector<std::pair<std::int64_t, std::string>> stamps;  // (number in the name, name)
  if (DIR* d = ::opendir(history.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      // 5 is the length of ".json". At least one character must precede it, so digits.front()
      // below has something to read, and a number of at most 18 digits fits in 64 bits.
      if (!name.ends_with(".json") || name.size() <= 5 || name.size() > 5 + 18) continue;
      const std::string_view digits = name.substr(0, name.size() - 5);
      std::int64_t t = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t);
      // from_chars stops at the first non-digit and accepts a leading minus, so "4e3" fails on end
      // and "-5" on the sign.
      if (ec == std::errc() && end == digits.data() + digits.size() && digits.front() != '-')
        stamps.emplace_back(t, std::string(name));
    }
    ::closedir(d);
  }
  // Highest number first; equal numbers, as from "5.json" and "05.json", fall back to the name.
  std::sort(stamps.begin(), stamps.end(), std::greater<>());
  for (const auto& [t, name] : stamps) {
    auto version = project_version_read(history / name);
    if (version.ok()) return version->savedAt;
  }
  // Also reached when the folder cannot be opened, as stamps is then empty.
  return std::nullopt;
}

}  // namespace zv
