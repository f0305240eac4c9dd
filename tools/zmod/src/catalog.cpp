/*
 * Turns the bytes of a module catalog into a Catalog, or refuses the whole of it at the first
 * error. zmod_parse_catalog runs the strict JSON parse, then nested readers for catalog, module
 * and package, each driven by its field table, and last the checks on the values.
 * zmod_parse_verify_catalog adds a signature check over the same bytes, with the key id found in
 * the parsed catalog. zmod_find_catalog_module searches the result by id.
 */
#include "tools/zmod/src/catalog.h"

#include <set>

#include "tools/zmod/src/manifest.h"
#include "tools/zmod/src/strict_json.h"

namespace zv::zmod {
namespace {

// The order of the rows is tied to the switch in read_catalog, which selects the member by its
// index here; move a row and its case together.
constexpr std::array<JsonField, 4> kCatalogFields{{
    {"catalogVersion", true},
    {"generatedAt", true},
    {"keyId", true},
    {"modules", true},
}};
// The last row falls to the default label in read_module, so a field added here needs a case of
// its own, or its value would be read as a package.
constexpr std::array<JsonField, 7> kModuleFields{{
    {"id", true},
    {"name", true},
    {"summary", false},
    {"description", false},
    {"categories", false},
    {"plannedPhase", false},
    {"package", false},
}};
constexpr std::array<JsonField, 8> kPackageFields{{
    {"version", true},
    {"url", true},
    {"size", true},
    {"sha256", true},
    {"minCoreVersion", true},
    {"platforms", true},
    {"dependencies", false},
    {"permissions", false},
}};

JsonResult<void> read_package(CatalogPackage& out, JsonValue& v) {
  return json_record_read(v, "struct CatalogPackage", kPackageFields, [&](std::size_t i, JsonValue& m) {
    switch (i) {
      case 0:
        return read_into(out.version, m);
      case 1:
        return read_into(out.url, m);
      case 2:
        return read_into(out.size, m);
      case 3:
        return read_into(out.sha256, m);
      case 4:
        return read_into(out.min_core_version, m);
      case 5:
        return read_into(out.platforms, m);
      case 6:
        return read_into(out.dependencies, m);
      default:
        return read_into(out.permissions, m);
    }
  });
}

JsonResult<void> read_module(CatalogModule& out, JsonValue& v) {
  return json_record_read(v, "struct CatalogModule", kModuleFields, [&](std::size_t i, JsonValue& m) {
    switch (i) {
      case 0:
        return read_into(out.id, m);
      case 1:
        return read_into(out.name, m);
      case 2:
        return read_into(out.summary, m);
      case 3:
        return read_into(out.description, m);
      case 4:
        return read_into(out.categories, m);
      case 5:
        return read_into(out.planned_phase, m);
      default:
        // An explicit null means the same as no package at all.
        if (m.is_null()) {
          out.package.reset();
          return JsonResult<void>{};
        }
        // read_package fills an existing object, so one is made first. If the read fails, the
        // half-filled package is dropped with the whole catalog.
        out.package.emplace();
        return read_package(*out.package, m);
    }
  });
}

JsonResult<void> read_catalog(Catalog& out, JsonValue& v) {
  return json_record_read(v, "struct Catalog", kCatalogFields, [&](std::size_t i, JsonValue& m) {
    switch (i) {
      case 0:
        return read_into(out.catalog_version, m);
      case 1:
        return read_into(out.generated_at, m);
      case 2:
        return read_into(out.key_id, m);
      default:
        return read_list(out.modules, m, read_module);
    }
  });
}

Error bad_catalog(std::string detail) {
  return Error(Code::BadCatalog, std::move(detail));
}

}  // namespace

Result<Catalog> zmod_parse_catalog(std::string_view bytes) {
  auto doc = strict_json_parse(bytes);
  if (!doc.ok()) return zv::Err{bad_catalog(doc.error().text())};
  Catalog c;
  if (auto r = read_catalog(c, doc.value()); !r.ok()) return zv::Err{bad_catalog(r.error().text())};
  if (c.catalog_version != 1)
    return zv::Err{bad_catalog("catalogVersion " + std::to_string(c.catalog_version))};

  // The views borrow the ids inside c.modules, which must not change during the loop.
  std::set<std::string_view> seen;
  for (const auto& m : c.modules) {
    // insert reports false for an id already seen, so a second module with the same id refuses the
    // catalog.
    if (!zmod_check_id(m.id) || !seen.insert(m.id).second || !m.name.contains("fr"))
      return zv::Err{bad_catalog("module " + m.id)};
    if (!m.package) continue;
    const CatalogPackage& p = *m.package;
    // Errors from the version and requirement parsers are passed on as they are, without the
    // BadCatalog wrapping.
    if (auto r = zmod_parse_version(p.version); !r.ok()) return zv::Err{std::move(r).error()};
    if (auto r = zmod_parse_version(p.min_core_version); !r.ok()) return zv::Err{std::move(r).error()};
    for (const auto& [key, requirement] : p.dependencies) {
      if (auto r = zmod_parse_requirement(requirement); !r.ok()) return zv::Err{std::move(r).error()};
    }
    if (!zmod_check_digest(p.sha256) || !(p.url.starts_with("https://") || p.url.starts_with("http://")))
      return zv::Err{bad_catalog("paquet de " + m.id)};
  }
  return c;
}

Result<Catalog> zmod_parse_verify_catalog(std::string_view bytes, std::string_view signature_text,
                                          const KeyRing& ring) {
  // Parsing comes first because the key id is inside the document. If the signature check then
  // fails, the caller gets the error and nothing of the parsed content.
  auto c = zmod_parse_catalog(bytes);
  if (!c.ok()) return c;
  if (auto r = zmod_verify_signature(ring, c.value().key_id, bytes, signature_text); !r.ok())
    return zv::Err{std::move(r).error()};
  return c;
}

// The pointer leads into c and is valid only while c and its module list stay unchanged; an
// unknown id gives nullptr.
const CatalogModule* zmod_find_catalog_module(const Catalog& c, std::string_view id) {
  for (const auto& m : c.modules) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

}  // namespace zv::zmod
