// The module catalog: the modules the studio offers and, for those that can be installed, the package
// to download. The built-in catalog is unsigned (key id "embedded"); a downloaded one is used only once
// it parses, passes the catalog rules and verifies against its detached signature.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/keyring.h"

namespace zv::zmod {

struct CatalogPackage {
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string min_core_version;
  std::vector<std::string> platforms;
  std::map<std::string, std::string> dependencies;  // module id -> requirement text
  std::vector<std::string> permissions;
};

struct CatalogModule {
  std::string id;
  std::map<std::string, std::string> name;
  std::map<std::string, std::string> summary;
  std::map<std::string, std::string> description;
  std::vector<std::string> categories;
  std::optional<std::uint32_t> planned_phase;
  std::optional<CatalogPackage> package;  // none: a planned module
};

struct Catalog {
  std::uint32_t catalog_version = 0;
  std::int64_t generated_at = 0;  // ms since the Unix epoch
  std::string key_id;
  std::vector<CatalogModule> modules;
};

// Reads the bytes and applies the catalog rules; no signature is checked.
Result<Catalog> zmod_parse_catalog(std::string_view bytes);
// zmod_parse_catalog, then the signature of exactly these bytes under the catalog's own key id.
Result<Catalog> zmod_parse_verify_catalog(std::string_view bytes, std::string_view signature_text,
                                          const KeyRing& ring);
// The first entry whose id is exactly `id`.
const CatalogModule* zmod_find_catalog_module(const Catalog& c, std::string_view id);

// The catalog built into the program: 14 planned modules.
std::string_view zmod_builtin_catalog_json();

}  // namespace zv::zmod
