/*
 * Turns the bytes of a manifest into a checked Manifest. The text goes through the strict JSON
 * parser, then through record readers driven by the field tables, and last through the validation
 * rules; the first failure at any stage ends the work. The small rules for ids, paths, digests and
 * versions keep no state and can also be called on their own.
 */
#include "tools/zmod/src/manifest.h"

#include <unordered_set>

#include "tools/zmod/src/lower_case.h"
#include "tools/zmod/src/strict_json.h"
#include "zorvane-base/src/hash/sha256.h"

namespace zv::zmod {
namespace {

// The position of a field here is the index that read_manifest switches on: "id" is entry 1 and is
// read by case 1. Inserting or moving an entry means renumbering the cases, or values land in the
// wrong members.
constexpr std::array<JsonField, 18> kManifestFields{{
    {"manifestVersion", true},
    {"id", true},
    {"version", true},
    {"name", true},
    {"description", false},
    {"publisher", true},
    {"keyId", true},
    {"categories", false},
    {"icon", false},
    {"minCoreVersion", true},
    {"platforms", true},
    {"dependencies", false},
    {"entry", false},
    {"contributes", false},
    {"permissions", false},
    {"resources", false},
    {"settings", false},
    {"files", false},
}};
constexpr std::array<JsonField, 1> kEntryFields{{{"ui", false}}};
constexpr std::array<JsonField, 3> kResourceFields{{{"id", true}, {"kind", true}, {"optional", false}}};
// Tied by position to the switch in read_file, where the digest, entry 2, is taken by the default
// case.
constexpr std::array<JsonField, 3> kFileFields{{{"path", true}, {"size", true}, {"sha256", true}}};

JsonResult<void> read_entry(Entry& out, JsonValue& v) {
  return json_record_read(v, "struct Entry", kEntryFields,
                          [&](std::size_t, JsonValue& m) { return read_into(out.ui, m); });
}

JsonResult<void> read_resource(Resource& out, JsonValue& v) {
  return json_record_read(v, "struct Resource", kResourceFields, [&](std::size_t i, JsonValue& m) {
    switch (i) {
      case 0:
        return read_into(out.id, m);
      case 1:
        return read_into(out.kind, m);
      default:
        return read_into(out.optional, m);
    }
  });
}

JsonResult<void> read_file(FileEntry& out, JsonValue& v) {
  return json_record_read(v, "struct FileEntry", kFileFields, [&](std::size_t i, JsonValue& m) {
    switch (i) {
      case 0:
        return read_into(out.path, m);
      case 1:
        return read_into(out.size, m);
      default:
        return read_into(out.sha256, m);
    }
  });
}

JsonResult<void> read_manifest(Manifest& out, JsonValue& v) {
  // The return type is spelled out because some branches return an empty brace list, from which a
  // lambda cannot deduce one.
  return json_record_read(v, "struct Manifest", kManifestFields,
                          [&](std::size_t i, JsonValue& m) -> JsonResult<void> {
                            switch (i) {
                              case 0:
                                return read_into(out.manifest_version, m);
                              case 1:
                                return read_into(out.id, m);
                              case 2:
                                return read_into(out.version, m);
                              case 3:
                                return read_into(out.name, m);
                              case 4:
                                return read_into(out.description, m);
                              case 5:
                                return read_into(out.publisher, m);
                              case 6:
                                return read_into(out.key_id, m);
                              case 7:
                                return read_into(out.categories, m);
                              case 8:
                                return read_into(out.icon, m);
                              case 9:
                                return read_into(out.min_core_version, m);
                              case 10:
                                return read_into(out.platforms, m);
                              case 11:
                                return read_into(out.dependencies, m);
                              case 12:
                                return read_entry(out.entry, m);
                              case 13:
                                // Moved out of the parsed document without a look at its shape, as
                                // settings is below. The document is left partly emptied, so it
                                // must not be read again afterwards.
                                out.contributes = std::move(m);
                                return {};
                              case 14:
                                return read_into(out.permissions, m);
                              case 15:
                                return read_list(out.resources, m, read_resource);
                              case 16:
                                out.settings = std::move(m);
                                return {};
                              default:
                                return read_list(out.files, m, read_file);
                            }
                          });
}

// Used for the rules without a code of their own; an unsupported manifest version and an unsafe
// path are reported under separate codes.
Error bad(std::string detail) {
  return Error(Code::BadManifest, std::move(detail));
}

}  // namespace

bool zmod_check_id(std::string_view id) {
  // The empty test has to come first, since id[0] is read in the same condition. "a-1" passes;
  // "1a" and "Ab" do not.
  if (id.empty() || id.size() > 64 || !(id[0] >= 'a' && id[0] <= 'z')) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool zmod_check_safe_path(std::string_view path) {
  // The limit counts bytes, so an accented letter of two bytes uses two of the 255.
  if (path.empty() || path.size() > 255) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b == ':' || b == '\\' || b < 0x20 || b == 0x7F) return false;
    // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < path.size()) {
      const auto n = static_cast<unsigned char>(path[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // Leading, trailing and doubled slashes all show up as an empty part. For "a/" the first part
    // is "a", start becomes 2, and the next part is empty, so the path is refused; "/a" fails on
    // its first part, which rules out absolute paths.
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool zmod_check_digest(std::string_view text) {
  return sha256_text_valid(text);
}

Result<SemanticVersion> zmod_parse_version(std::string_view text) {
  auto v = version_parse(text);
  if (!v.ok()) return zv::Err{bad("version " + std::string(text) + " : " + v.error())};
  return std::move(v).value();
}

Result<VersionRequirement> zmod_parse_requirement(std::string_view text) {
  auto r = requirement_parse(text);
  if (!r.ok()) return zv::Err{bad("exigence " + std::string(text) + " : " + r.error())};
  return std::move(r).value();
}

Result<Manifest> zmod_parse_manifest(std::string_view bytes) {
  auto doc = strict_json_parse(bytes);
  if (!doc.ok()) return zv::Err{bad(doc.error().text())};
  Manifest m;
  if (auto r = read_manifest(m, doc.value()); !r.ok()) return zv::Err{bad(r.error().text())};
  // Passed on unchanged, because validation already returns the package error type with its own
  // code; the two reading failures above have to be wrapped.
  if (auto r = zmod_validate_manifest(m); !r.ok()) return zv::Err{std::move(r).error()};
  return m;
}

Result<void> zmod_validate_manifest(const Manifest& m) {
  // Checked before the other rules, so a manifest of another format version is reported as
  // unsupported and not as breaking a rule of this one.
  if (m.manifest_version != 1) return zmod_err(Code::UnsupportedManifest, std::to_string(m.manifest_version));
  if (!zmod_check_id(m.id)) return zv::Err{bad("id " + m.id)};
  if (!m.name.contains("fr")) return zv::Err{bad("name.fr manquant")};
  if (auto r = zmod_parse_version(m.version); !r.ok()) return zv::Err{std::move(r).error()};
  if (auto r = zmod_parse_version(m.min_core_version); !r.ok()) return zv::Err{std::move(r).error()};

  for (const auto& [key, requirement] : m.dependencies) {
    // An id cannot contain a dot, so a "core." key never collides with a module id. For "core.net"
    // the id rule is applied to "net", while the self-dependency test compares the whole key:
    // module "net" may depend on "core.net" but not on "net".
    const std::string_view name =
        std::string_view(key).starts_with("core.") ? std::string_view(key).substr(5) : key;
    if (!zmod_check_id(name) || key == m.id) return zv::Err{bad("dépendance " + key)};
    if (auto r = zmod_parse_requirement(requirement); !r.ok()) return zv::Err{std::move(r).error()};
  }

  std::unordered_set<std::string> seen;
  seen.reserve(m.files.size());
  for (const auto& f : m.files) {
    if (!zmod_check_safe_path(f.path) || f.path == "manifest.json" || f.path == "manifest.sig")
      return zmod_err(Code::UnsafePath, f.path);
    // Compared in lower case, because "A.txt" and "a.txt" would be one file on a file system that
    // ignores case. The message names the later of the two as written.
    if (!seen.insert(unicode_lower(f.path)).second) return zv::Err{bad("fichier en double " + f.path)};
    if (!zmod_check_digest(f.sha256)) return zv::Err{bad("empreinte de " + f.path)};
  }

  // Runs after the loop, so a match is a path that has already passed the file rules. The
  // comparison is exact: "Index.html" does not find "index.html".
  if (m.entry.ui && !zmod_find_file(m, *m.entry.ui)) return zv::Err{bad(*m.entry.ui + " absent de files")};
  if (m.icon && !zmod_find_file(m, *m.icon)) return zv::Err{bad(*m.icon + " absent de files")};
  return {};
}

// The pointer refers into the manifest's own list and is valid only while that list lives
// unchanged; null means no such file.
const FileEntry* zmod_find_file(const Manifest& m, std::string_view path) {
  for (const auto& f : m.files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

SemanticVersion zmod_manifest_version(const Manifest& m) {
  auto v = version_parse(m.version);
  // Validation parses the same text with the same function, so the fallback is reached only for a
  // manifest that did not pass it.
  return v.ok() ? std::move(v).value() : SemanticVersion{};
}

}  // namespace zv::zmod
