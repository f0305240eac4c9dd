// Catalog reading, the catalog rules in their order, the signed form and the built-in catalog.
#include <gtest/gtest.h>

#include <string>

#include "tools/zmod/src/catalog.h"
#include "tools/zmod/src/hex_text.h"
#include "zorvane-base/src/text/hex.h"

namespace zv::zmod {
namespace {

const std::string kDigest(64, 'c');

std::string package(const std::string& version = "1.0.0", const std::string& sha = kDigest,
                    const std::string& url = "https://example.invalid/a.zmod",
                    const std::string& extra = "") {
  return R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "size": 10, "sha256": ")" + sha +
         R"(", "minCoreVersion": "1.0.0", "platforms": ["windows-x86_64"])" + extra + "}";
}

std::string entry(const std::string& id, const std::string& rest = "") {
  return R"({"id": ")" + id + R"(", "name": {"fr": "Nom"})" + rest + "}";
}

std::string catalog(const std::string& modules, const std::string& head = R"("catalogVersion": 1)") {
  return "{" + head + R"(, "generatedAt": 1796342400000, "keyId": "cat", "modules": [)" + modules + "]}";
}

Error parse_error(const std::string& text) {
  auto r = zmod_parse_catalog(text);
  return r.ok() ? Error(Code::Io, "parsed") : r.error();
}

TEST(Catalog, ReadsEntriesWithTheirDefaults) {
  const std::string text = catalog(
      entry("a") + ", " + entry("b", R"(, "plannedPhase": null, "package": null, "other": [1, {"x": 2}])") +
      ", " +
      entry("c", R"(, "summary": {"fr": "S"}, "categories": ["audio"], "plannedPhase": 3, "package": )" +
                     package("1.2.0", kDigest, "http://",
                             R"(, "dependencies": {"b": "^1"}, "permissions": ["p"])")));
  auto r = zmod_parse_catalog(text);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  const Catalog& c = r.value();
  EXPECT_EQ(c.generated_at, 1796342400000);
  EXPECT_EQ(c.key_id, "cat");
  ASSERT_EQ(c.modules.size(), 3u);
  const CatalogModule& a = c.modules[0];
  EXPECT_TRUE(a.summary.empty() && a.description.empty() && a.categories.empty());
  EXPECT_FALSE(a.planned_phase || a.package);
  EXPECT_FALSE(c.modules[1].planned_phase || c.modules[1].package);
  ASSERT_TRUE(c.modules[2].package);
  EXPECT_EQ(*c.modules[2].planned_phase, 3u);
  EXPECT_EQ(c.modules[2].package->dependencies.at("b"), "^1");
  EXPECT_EQ(c.modules[2].package->permissions, std::vector<std::string>{"p"});

  EXPECT_EQ(zmod_find_catalog_module(c, "c"), &c.modules[2]);
  EXPECT_EQ(zmod_find_catalog_module(c, "C"), nullptr);
  auto empty = zmod_parse_catalog(catalog(""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(zmod_find_catalog_module(empty.value(), "a"), nullptr);
}

TEST(Catalog, FirstFailureInRuleOrder) {
  struct Case {
    std::string text;
    Code code;
    std::string detail_start;  // the whole detail unless it ends in " at line"
  };
  const Case cases[] = {
      {"{}", Code::BadCatalog, "missing field `catalogVersion` at line 1 column 2"},
      {catalog("", R"("catalogVersion": 2)"), Code::BadCatalog, "catalogVersion 2"},
      {catalog("", R"("catalogVersion": 1.0)"), Code::BadCatalog,
       "invalid type: floating point `1.0`, expected u32 at line"},
      {catalog("", R"("catalogVersion": -1)"), Code::BadCatalog,
       "invalid value: integer `-1`, expected u32 at line"},
      {catalog("", R"("catalogVersion": 4294967296)"), Code::BadCatalog,
       "invalid value: integer `4294967296`, expected u32 at line"},
      {R"({"catalogVersion": 1, "generatedAt": 1.5, "keyId": "k", "modules": []})", Code::BadCatalog,
       "invalid type: floating point `1.5`, expected i64 at line"},
      {R"({"catalogVersion": 1, "generatedAt": -5, "keyId": "k", "keyId": "l", "modules": []})",
       Code::BadCatalog, "duplicate field `keyId` at line"},
      {R"({"catalogVersion": 1, "generatedAt": -5, "keyId": "k"})", Code::BadCatalog,
       "missing field `modules` at line"},
      {catalog(entry("a", R"(, "summary": null)")), Code::BadCatalog,
       "invalid type: null, expected a map at line"},
      {catalog(entry("a", R"(, "categories": null)")), Code::BadCatalog,
       "invalid type: null, expected a sequence at line"},
      {catalog(entry(
           "a", R"(, "package": )" + package("1.0.0", kDigest, "https://x", R"(, "dependencies": null)"))),
       Code::BadCatalog, "invalid type: null, expected a map at line"},
      {catalog(entry(
           "a", R"(, "package": )" + package("1.0.0", kDigest, "https://x", R"(, "permissions": null)"))),
       Code::BadCatalog, "invalid type: null, expected a sequence at line"},
      {catalog(entry("a") + ", " + entry("a", R"(, "package": )" + package())), Code::BadCatalog, "module a"},
      {catalog(entry("")), Code::BadCatalog, "module "},
      {catalog(entry("Bad", R"(, "package": )" + package("x"))), Code::BadCatalog, "module Bad"},
      {catalog(R"({"id": "a", "name": {"en": "A"}})"), Code::BadCatalog, "module a"},
      {catalog(R"({"id": "a", "name": {}})"), Code::BadCatalog, "module a"},
      {catalog(entry("a", R"(, "package": )" + package("1.0", "X"))), Code::BadManifest,
       "version 1.0 : unexpected end of input while parsing minor version number"},
      {catalog(entry("a", R"(, "package": {"version": "1.0.0", "url": "https://x", "size": 1, "sha256": ")" +
                              kDigest + R"(", "minCoreVersion": "^1", "platforms": []})")),
       Code::BadManifest, "version ^1 : unexpected character '^' while parsing major version number"},
      {catalog(entry(
           "a", R"(, "package": )" + package("1.0.0", kDigest, "https://x",
                                             R"(, "dependencies": {"zz": "1.*.1", "Not An Id": "x,"})"))),
       Code::BadManifest, "exigence x, : wildcard req (x) must be the only comparator in the version req"},
      {catalog(entry("a", R"(, "package": )" + package("1.0.0", "C" + kDigest.substr(1)))), Code::BadCatalog,
       "paquet de a"},
      {catalog(entry("a", R"(, "package": )" + package("1.0.0", kDigest.substr(1)))), Code::BadCatalog,
       "paquet de a"},
      {catalog(entry("a", R"(, "package": )" + package("1.0.0", kDigest + "c"))), Code::BadCatalog,
       "paquet de a"},
      {catalog(entry("a", R"(, "package": )" + package("1.0.0", kDigest, "HTTPS://x"))), Code::BadCatalog,
       "paquet de a"},
      {catalog(entry("a", R"(, "package": )" + package("1.0.0", kDigest, "ftp://x"))), Code::BadCatalog,
       "paquet de a"},
  };
  for (const auto& c : cases) {
    const Error e = parse_error(c.text);
    EXPECT_EQ(e.code, c.code) << c.text << " -> " << e.debug();
    if (c.detail_start.ends_with(" at line")) {
      EXPECT_EQ(e.detail.rfind(c.detail_start, 0), 0u) << c.text << " -> " << e.detail;
    } else {
      EXPECT_EQ(e.detail, c.detail_start) << c.text;
    }
  }
}

TEST(Catalog, SignatureCoversTheExactBytes) {
  auto pair = zmod_keygen();
  ASSERT_TRUE(pair.ok());
  auto ring = zmod_keyring_add(KeyRing{}, "cat", hex_lower_encode(pair.value().public_key));
  ASSERT_TRUE(ring.ok());
  const std::string text = catalog(entry("a"));
  auto sig = zmod_sign(pair.value().seed, text);
  ASSERT_TRUE(sig.ok());
  const std::string sig_text = "\r\n " + hex_lower_encode(sig.value()) + "\n";

  auto ok = zmod_parse_verify_catalog(text, sig_text, ring.value());
  ASSERT_TRUE(ok.ok()) << ok.error().debug();
  EXPECT_EQ(ok.value().modules.size(), 1u);

  std::string spaced = text;
  spaced.insert(spaced.find("\"modules\""), " ");
  ASSERT_TRUE(zmod_parse_catalog(spaced).ok());
  EXPECT_EQ(zmod_parse_verify_catalog(spaced, sig_text, ring.value()).error(),
            Error(Code::BadSignature, "cat"));
  EXPECT_EQ(zmod_parse_verify_catalog(text, std::string(128, '0'), ring.value()).error(),
            Error(Code::BadSignature, "cat"));
  // An invalid catalog is reported as such whatever the signature.
  EXPECT_EQ(zmod_parse_verify_catalog(catalog("", R"("catalogVersion": 2)"), sig_text, ring.value()).error(),
            Error(Code::BadCatalog, "catalogVersion 2"));
  EXPECT_EQ(zmod_parse_verify_catalog(zmod_builtin_catalog_json(), sig_text, ring.value()).error(),
            Error(Code::UnknownKey, "embedded"));
}

TEST(Catalog, BuiltInListsFourteenPlannedModules) {
  auto r = zmod_parse_catalog(zmod_builtin_catalog_json());
  ASSERT_TRUE(r.ok()) << r.error().debug();
  const Catalog& c = r.value();
  EXPECT_EQ(c.key_id, "embedded");
  EXPECT_EQ(c.generated_at, 1796342400000);
  const char* ids[] = {"brindle-deck", "quorra-shift",  "talvex-press",  "pendra-click", "harlune-scope",
                       "carimo-coach", "notiva-grid",   "lumeri-polish", "sendra-mend",  "ostrel-lens",
                       "parvo-take",   "tessor-slicer", "lyrika-stage",  "rondel-mix"};
  const unsigned phases[] = {2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4};
  ASSERT_EQ(c.modules.size(), std::size(ids));
  for (std::size_t i = 0; i < c.modules.size(); ++i) {
    const CatalogModule& m = c.modules[i];
    EXPECT_EQ(m.id, ids[i]);
    EXPECT_EQ(m.planned_phase, phases[i]) << m.id;
    EXPECT_FALSE(m.package) << m.id;
    EXPECT_TRUE(m.description.empty()) << m.id;
    EXPECT_EQ(m.name.size(), 1u);
    ASSERT_EQ(m.summary.size(), 1u) << m.id;
    EXPECT_TRUE(m.summary.at("fr").ends_with(".")) << m.id;
    EXPECT_FALSE(m.categories.empty()) << m.id;
  }
  EXPECT_EQ(c.modules[0].name.at("fr"), "Brindle Deck");
  EXPECT_EQ(c.modules[12].categories, (std::vector<std::string>{"karaoke", "chanteurs"}));
  EXPECT_EQ(zmod_find_catalog_module(c, "Brindle-deck"), nullptr);
}

}  // namespace
}  // namespace zv::zmod
