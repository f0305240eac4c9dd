// Test tool: a module publisher with its own signing key. It writes signed module packages (zip with
// manifest.json, manifest.sig and the files) and signed catalogs, as the maker's server would serve
// them, with the zmod library.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/pattern_bytes.h"
#include "tools/zmod/src/hashing.h"
#include "tools/zmod/src/hex_text.h"
#include "tools/zmod/src/keyring.h"
#include "tools/zmod/src/package_writer.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/json/json_value.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/text/hex.h"

namespace zv::modules::testing {

using zv::testing::pattern_bytes;

// Turns plain descriptions of modules into signed packages and catalogs that a test can install or
// serve. A TestModule becomes manifest JSON, whose exact bytes ModuleAuthor signs and zips
// together with the files. A CatalogEntry wraps a TestModule and, once it has a URL, also
// announces the size and digest of a package read back from disk, so pack() has to run before
// catalog() for that entry. The key pair made in the constructor signs both kinds of document, and
// ring() gives the verifying side the matching public key.
struct ModuleFile {
  std::string path;
  std::string data;
};

// The defaults describe a module for 64-bit Linux that asks for core 1.0.0 and depends on nothing,
// so a test need only set the fields it is about.
struct TestModule {
  std::string id;
  std::string version;
  std::vector<ModuleFile> files;
  // When unset, the manifest still has an "entry" object, but an empty one.
  std::optional<std::string> entry_ui;
  std::vector<std::string> platforms = {"linux-x86_64"};
  std::string min_core_version = "1.0.0";
  std::map<std::string, std::string> dependencies;
  std::vector<std::string> permissions;
  std::string description = "Un module d’essai";
};

// Fields without a parameter here keep their defaults; a test that needs others, such as
// dependencies, sets them on the result before packing.
inline TestModule test_module(std::string id, std::string version, std::vector<ModuleFile> files,
                              std::optional<std::string> entry_ui = std::nullopt) {
  TestModule m;
  m.id = std::move(id);
  m.version = std::move(version);
  m.files = std::move(files);
  m.entry_ui = std::move(entry_ui);
  return m;
}

// One catalog entry; `package_url` set means it offers a package built from `module`.
struct CatalogEntry {
  // Without a package URL, only the id of this module reaches the catalog; version, platforms and
  // the rest are written inside the package object.
  TestModule module;
  // Set it together with package_path, which catalog() dereferences whenever a URL is present;
  // offered() sets both.
  std::optional<std::string> package_url;
  std::optional<std::filesystem::path> package_path;  // the package whose size and digest are announced
  std::optional<std::string> sha256;                  // overrides the package's true digest
};

// An entry without a package, and one that offers the package at `path` from `url`.
inline CatalogEntry listed(TestModule m) {
  CatalogEntry e;
  e.module = std::move(m);
  return e;
}
// The path is only stored here. The file is read when catalog() runs, so the entry announces
// whatever package is there at that moment.
inline CatalogEntry offered(TestModule m, std::string url, std::filesystem::path path) {
  CatalogEntry e = listed(std::move(m));
  e.package_url = std::move(url);
  e.package_path = std::move(path);
  return e;
}

// Binary mode matters because signatures and digests cover exact bytes. The stream closes on
// return, so the caller can read the file at once.
inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An absent file gives the marker text and an empty file gives "", so a before-and-after
// comparison also notices a file that was created or deleted.
inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class ModuleAuthor {
 public:
  explicit ModuleAuthor(std::string key_id = "zorvane-test") : key_id_(std::move(key_id)) {
    auto pair = zmod::zmod_keygen();
    if (pair.ok()) keys_ = pair.value();
  }

  const std::string& key_id() const { return key_id_; }
  std::string public_hex() const { return hex_lower_encode(keys_.public_key); }
  // "<keyId>:<64 hex>", the form ZORVANE_TEST_MODULE_KEY takes.
  std::string key_spec() const { return key_id_ + ":" + public_hex(); }
  // The ring starts empty on each call and gets this author's key under the same id that manifests
  // and catalogs carry as keyId.
  zmod::KeyRing ring() const { return zmod::zmod_keyring_add({}, key_id_, public_hex()).value(); }

  // The result is the text of a .sig file: the signature in lower-case hex and a newline. It
  // covers exactly the bytes passed, so even one added space needs a new signature.
  std::string sign(std::string_view bytes) const {
    return hex_lower_encode(zmod::zmod_sign(keys_.seed, bytes).value()) + "\n";
  }

  // Sizes and digests come from the data in memory, the same strings that pack() writes, so the
  // manifest matches its package.
  std::string manifest(const TestModule& m) const {
    JsonValue files = JsonValue::array();
    for (const auto& f : m.files) {
      JsonValue e = JsonValue::object();
      e.set("path", f.path)
          .set("size", static_cast<std::uint64_t>(f.data.size()))
          .set("sha256", sha256_hex(f.data));
      files.push(std::move(e));
    }
    JsonValue o = JsonValue::object();
    o.set("manifestVersion", 1).set("id", m.id).set("version", m.version);
    // The start-up test searches for this name to alter one letter of an installed manifest, so
    // changing the wording here affects it.
    o.set("name", JsonValue::object().set("fr", "Module " + m.id));
    o.set("description", JsonValue::object().set("fr", m.description));
    o.set("publisher", "Essais").set("keyId", key_id_).set("categories", JsonValue::array().push("essai"));
    o.set("minCoreVersion", m.min_core_version).set("platforms", list(m.platforms));
    o.set("dependencies", map(m.dependencies));
    JsonValue entry = JsonValue::object();
    if (m.entry_ui) entry.set("ui", *m.entry_ui);
    o.set("entry", std::move(entry)).set("permissions", list(m.permissions)).set("files", std::move(files));
    return json_write_pretty(o) + "\n";
  }

  // The package of `m` at `out`: the signed pair, then the files.
  void pack(const TestModule& m, const std::filesystem::path& out) const {
    std::filesystem::create_directories(out.parent_path());
    // Built once and used for both the stored manifest and its signature, which must be over the
    // same bytes, final newline included.
    const std::string bytes = manifest(m);
    auto w = zmod::PackageWriter::create(out);
    (void)w.value()->add("manifest.json", bytes);
    (void)w.value()->add("manifest.sig", sign(bytes));
    for (const auto& f : m.files) (void)w.value()->add(f.path, f.data);
    (void)w.value()->finish();
  }

  // The time is a parameter and not read from the clock, so a test can place a catalog exactly one
  // millisecond before another.
  std::string catalog(std::int64_t generated_at, const std::vector<CatalogEntry>& entries) const {
    JsonValue modules = JsonValue::array();
    for (const auto& e : entries) {
      JsonValue o = JsonValue::object();
      o.set("id", e.module.id).set("name", JsonValue::object().set("fr", "Catalogue " + e.module.id));
      o.set("summary", JsonValue::object().set("fr", "Résumé de " + e.module.id));
      o.set("categories", JsonValue::array().push("essai"));
      // An entry without a package leaves the member out altogether, which is how a module that is
      // only planned looks.
      if (e.package_url) {
        const std::string package = read_bytes(*e.package_path);
        JsonValue p = JsonValue::object();
        p.set("version", e.module.version).set("url", *e.package_url);
        p.set("size", static_cast<std::uint64_t>(package.size()));
        // The override changes the digest alone; the announced size stays that of the file.
        p.set("sha256", e.sha256 ? *e.sha256 : sha256_hex(package));
        p.set("minCoreVersion", e.module.min_core_version).set("platforms", list(e.module.platforms));
        p.set("dependencies", map(e.module.dependencies)).set("permissions", list(e.module.permissions));
        o.set("package", std::move(p));
      }
      modules.push(std::move(o));
    }
    JsonValue c = JsonValue::object();
    c.set("catalogVersion", 1).set("generatedAt", generated_at).set("keyId", key_id_);
    c.set("modules", std::move(modules));
    return json_write_pretty(c) + "\n";
  }

  // catalog.json and catalog.sig in `dir`.
  void publish(const std::filesystem::path& dir, const std::string& catalog_json) const {
    // The text is written as given and must not be reformatted here, since the signature beside it
    // is made from the same string.
    write_bytes(dir / "catalog.json", catalog_json);
    write_bytes(dir / "catalog.sig", sign(catalog_json));
  }

 private:
  static JsonValue list(const std::vector<std::string>& l) {
    JsonValue a = JsonValue::array();
    for (const auto& s : l) a.push(s);
    return a;
  }
  // std::map iterates in key order, so the order in which a test adds dependencies does not change
  // the signed text.
  static JsonValue map(const std::map<std::string, std::string>& m) {
    JsonValue o = JsonValue::object();
    for (const auto& [k, v] : m) o.set(k, v);
    return o;
  }

  std::string key_id_;
  zmod::KeyPair keys_{};
};

}  // namespace zv::modules::testing
