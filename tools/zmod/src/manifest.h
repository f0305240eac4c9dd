// The module manifest (`manifest.json`): what a module is, what it needs and which files belong to it,
// each with its size and SHA-256; its strict reading, the manifest rules in their order, and the small
// rules that the catalog and the installer share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/version.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::zmod {

struct Entry {
  std::optional<std::string> ui;  // the user-interface entry file, one of `files`
};

struct Resource {
  std::string id;
  std::string kind;
  bool optional = false;
};

struct FileEntry {
  std::string path;  // "/" between folder names
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// Texts are kept exactly as written; maps by key in byte order; lists in file order with repeats.
struct Manifest {
  std::uint32_t manifest_version = 0;
  std::string id;
  std::string version;
  std::map<std::string, std::string> name;
  std::map<std::string, std::string> description;
  std::string publisher;
  std::string key_id;
  std::vector<std::string> categories;
  std::optional<std::string> icon;
  std::string min_core_version;
  std::vector<std::string> platforms;
  std::map<std::string, std::string> dependencies;  // module id or "core.<name>" -> requirement text
  Entry entry;
  JsonValue contributes;  // held whole, null when absent
  std::vector<std::string> permissions;
  std::vector<Resource> resources;
  JsonValue settings;  // held whole, null when absent
  std::vector<FileEntry> files;
};

// Reads and validates the bytes of a manifest.json. A reading failure is "badManifest" with the reader's
// description and " at line L column C".
Result<Manifest> zmod_parse_manifest(std::string_view bytes);
// The manifest rules in order; the first failure.
Result<void> zmod_validate_manifest(const Manifest& m);

// 1 to 64 bytes of "a"-"z", "0"-"9" and "-", starting with a letter.
bool zmod_check_id(std::string_view id);
// 1 to 255 bytes, no ":" or "\", no control character, "/"-separated parts neither empty, "." nor "..".
bool zmod_check_safe_path(std::string_view path);
// Exactly 64 characters of "0"-"9" and "a"-"f".
bool zmod_check_digest(std::string_view text);

// "badManifest" with "version <text> : <reason>" / "exigence <text> : <reason>".
Result<SemanticVersion> zmod_parse_version(std::string_view text);
Result<VersionRequirement> zmod_parse_requirement(std::string_view text);

// The first element of `files` whose path is exactly `path`.
const FileEntry* zmod_find_file(const Manifest& m, std::string_view path);
// The manifest's version, 0.0.0 when its text does not parse.
SemanticVersion zmod_manifest_version(const Manifest& m);

}  // namespace zv::zmod
