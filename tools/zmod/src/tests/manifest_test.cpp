// Manifest reading and the manifest rules, each failure with its code and detail.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/zmod/src/manifest.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::zmod {
namespace {

const std::string kManifestDigest(64, 'a');

// A manifest as ordered members of JSON text, so a test changes one member and keeps the rest.
struct Doc {
  std::vector<std::pair<std::string, std::string>> members = {
      {"manifestVersion", "1"},
      {"id", R"("demo")"},
      {"version", R"("1.0.0")"},
      {"name", R"({"fr": "Démo"})"},
      {"publisher", R"("ZORVANE")"},
      {"keyId", R"("test")"},
      {"minCoreVersion", R"("1.0.0")"},
      {"platforms", R"(["windows-x86_64"])"},
      {"entry", R"({"ui": "index.js"})"},
      {"files", R"([{"path": "index.js", "size": 3, "sha256": ")" + kManifestDigest + R"("}])"},
  };

  Doc&& set(const std::string& key, std::string value) && {
    for (auto& [k, v] : members) {
      if (k == key) {
        v = std::move(value);
        return std::move(*this);
      }
    }
    members.emplace_back(key, std::move(value));
    return std::move(*this);
  }
  Doc&& drop(const std::string& key) && {
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
    return std::move(*this);
  }
  std::string text() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
      out += (i ? ", \"" : "\"") + members[i].first + "\": " + members[i].second;
    }
    return out + "}";
  }
};

std::string files_json(const std::vector<std::pair<std::string, std::string>>& path_digest) {
  std::string out = "[";
  for (std::size_t i = 0; i < path_digest.size(); ++i) {
    std::string path;
    json_write_string(path, path_digest[i].first);
    out += (i ? ", " : "") + std::string(R"({"path": )") + path + R"(, "size": 1, "sha256": ")" +
           path_digest[i].second + "\"}";
  }
  return out + "]";
}

// ">=1.0.0,>=1.0.1,..." with n comparators.
std::string comparators(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += ">=1.0.";
    out += std::to_string(i);
  }
  return out;
}

Error manifest_parse_error(const std::string& text) {
  auto r = zmod_parse_manifest(text);
  return r.ok() ? Error(Code::Io, "parsed") : r.error();
}

TEST(ManifestReading, RequiredMembersOnlyGiveTheDefaults) {
  auto r = zmod_parse_manifest(Doc().drop("entry").drop("files").text());
  ASSERT_TRUE(r.ok()) << r.error().debug();
  const Manifest& m = r.value();
  EXPECT_EQ(m.manifest_version, 1u);
  EXPECT_EQ(m.id, "demo");
  EXPECT_EQ(m.name.at("fr"), "Démo");
  EXPECT_TRUE(m.description.empty() && m.categories.empty() && m.dependencies.empty() &&
              m.permissions.empty() && m.resources.empty() && m.files.empty());
  EXPECT_FALSE(m.icon.has_value());
  EXPECT_FALSE(m.entry.ui.has_value());
  EXPECT_TRUE(m.contributes.is_null());
  EXPECT_TRUE(m.settings.is_null());
}

TEST(ManifestReading, KeepsWhatItListsAndSkipsTheRest) {
  const std::string text = Doc()
                               .set("name", R"({"fr": "Premier", "en": "Demo", "fr": "Second"})")
                               .set("contributes", R"({"panels": [1, 2.5, "x", null, true], "a": {}})")
                               .set("settings", "7")
                               .set("resources", R"([{"id": "m", "kind": "model", "extra": [[]]}, {"id": "n",
                                    "kind": "k", "optional": true}])")
                               .set("Files", R"({"not": "files"})")
                               .set("unknown", R"([{"deep": [[[null]]]}, -1.5e300, "é"])")
                               .set("categories", R"(["audio", "audio"])")
                               .text();
  auto r = zmod_parse_manifest(text);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  const Manifest& m = r.value();
  EXPECT_EQ(m.name.at("fr"), "Second");  // a repeated key inside a map keeps the later value
  EXPECT_EQ(m.name.at("en"), "Demo");
  EXPECT_EQ(json_write(m.contributes), R"({"panels":[1,2.5,"x",null,true],"a":{}})");
  EXPECT_EQ(json_write(m.settings), "7");
  ASSERT_EQ(m.resources.size(), 2u);
  EXPECT_FALSE(m.resources[0].optional);
  EXPECT_TRUE(m.resources[1].optional);
  EXPECT_EQ(m.categories.size(), 2u);
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].size, 3u);
}

TEST(ManifestReading, NullIsAbsentOnlyWhereAllowed) {
  for (const char* member : {"icon", "contributes", "settings"}) {
    auto r = zmod_parse_manifest(Doc().set(member, "null").text());
    ASSERT_TRUE(r.ok()) << member << ": " << r.error().debug();
    EXPECT_FALSE(r.value().icon.has_value());
    EXPECT_TRUE(r.value().contributes.is_null());
  }
  auto no_ui = zmod_parse_manifest(Doc().set("entry", R"({"ui": null})").text());
  ASSERT_TRUE(no_ui.ok());
  EXPECT_FALSE(no_ui.value().entry.ui.has_value());

  for (const char* member : {"entry", "description", "categories", "dependencies", "permissions", "resources",
                             "files", "name", "id", "platforms"}) {
    const Error e = manifest_parse_error(Doc().set(member, "null").text());
    EXPECT_EQ(e.code, Code::BadManifest) << member;
    EXPECT_NE(e.detail.find("invalid type: null"), std::string::npos) << member << ": " << e.detail;
  }
}

// " at line 1 column N" with N the column of the last byte of the first `needle` after `from` in `text`.
std::string at_end_of(const std::string& text, const std::string& needle, const std::string& from = "") {
  const std::size_t base = from.empty() ? 0 : text.find(from);
  const std::size_t i = text.find(needle, base);
  EXPECT_NE(i, std::string::npos) << needle;
  return " at line 1 column " + std::to_string(i + needle.size());
}

TEST(ManifestReading, Failures) {
  struct Case {
    std::string text;
    std::string detail;
  };
  const std::string deep_ok = "[" + std::string(125, '[') + std::string(125, ']') + "]";  // levels 2 to 127
  const std::string no_id = Doc().drop("publisher").drop("id").text();
  const std::string twice = Doc().set("id", R"("demo", "id": "other")").text();
  const std::string path_twice =
      Doc().set("files", R"([{"path": "a", "path": "b", "size": 1, "sha256": "x"}])").text();
  const std::string float_version = Doc().set("manifestVersion", "1.0").text();
  const std::string negative = Doc().set("manifestVersion", "-1").text();
  const std::string too_big = Doc().set("manifestVersion", "4294967296").text();
  const std::string quoted = Doc().set("manifestVersion", R"("1")").text();
  const std::string number_id = Doc().set("id", "5").text();
  const std::string exp_size = Doc().set("files", R"([{"path": "a", "size": 1e3, "sha256": "x"}])").text();
  const std::string flag = Doc().set("resources", R"([{"id": "m", "kind": "k", "optional": 1}])").text();
  const std::string platform = Doc().set("platforms", R"(["a", 7])").text();
  const std::string name = Doc().set("name", R"({"fr": 8})").text();
  const std::string trailing = Doc().text() + " x";
  const std::string deep_contributes = Doc().set("contributes", "[" + deep_ok + "]").text();
  const std::string deep_unknown = Doc().set("x", std::string(200, '[') + std::string(200, ']')).text();
  const Case cases[] = {
      {"{}", "missing field `manifestVersion` at line 1 column 2"},
      {" \t\r\n{}\n ", "missing field `manifestVersion` at line 2 column 2"},
      // The first missing member in member order, reported where the object ends.
      {no_id, "missing field `id`" + at_end_of(no_id, "}]}")},
      {twice, "duplicate field `id`" + at_end_of(twice, "\"other\"")},
      {path_twice, "duplicate field `path`" + at_end_of(path_twice, "\"b\"")},
      {float_version, "invalid type: floating point `1.0`, expected u32" + at_end_of(float_version, "1.0")},
      {negative, "invalid value: integer `-1`, expected u32" + at_end_of(negative, "-1")},
      {too_big, "invalid value: integer `4294967296`, expected u32" + at_end_of(too_big, "4294967296")},
      {quoted, "invalid type: string \"1\", expected u32" + at_end_of(quoted, "\"1\"")},
      {number_id, "invalid type: integer `5`, expected a string" + at_end_of(number_id, "5")},
      {exp_size, "invalid type: floating point `1000.0`, expected u64" + at_end_of(exp_size, "1e3")},
      {flag, "invalid type: integer `1`, expected a boolean" + at_end_of(flag, "1", "optional")},
      {platform, "invalid type: integer `7`, expected a string" + at_end_of(platform, "7")},
      {name, "invalid type: integer `8`, expected a string" + at_end_of(name, "8")},
      {trailing, "trailing characters" + at_end_of(trailing, "x", "} x")},
      {"\xEF\xBB\xBF" + Doc().text(), "expected value at line 1 column 1"},
      {"[1, \"demo\"]", "invalid type: sequence, expected struct Manifest at line 1 column 1"},
      // The object is level 1: the container that opens level 128 is refused, also inside skipped values.
      {deep_contributes, "recursion limit exceeded" + at_end_of(deep_contributes, std::string(127, '['))},
      {deep_unknown, "recursion limit exceeded" + at_end_of(deep_unknown, std::string(127, '['))},
  };
  for (const auto& c : cases) {
    const Error e = manifest_parse_error(c.text);
    EXPECT_EQ(e.code, Code::BadManifest) << c.text;
    EXPECT_EQ(e.detail, c.detail) << c.text;
  }
  // One level less than the limit reads.
  auto deep = zmod_parse_manifest(Doc().set("contributes", deep_ok).text());
  ASSERT_TRUE(deep.ok()) << deep.error().debug();
}

TEST(ManifestRules, FirstFailureInRuleOrder) {
  struct Case {
    std::string text;
    Code code;
    std::string detail;
  };
  const std::string id64 = "a" + std::string(63, 'b');
  const std::string path255 = std::string(200, 'p') + "/" + std::string(54, 'q');
  const std::string req33 = comparators(33);
  const Case cases[] = {
      {Doc().set("manifestVersion", "2").set("id", R"("Bad")").text(), Code::UnsupportedManifest, "2"},
      {Doc().set("manifestVersion", "0").text(), Code::UnsupportedManifest, "0"},
      {Doc().set("id", "\"" + id64 + "b\"").text(), Code::BadManifest, "id " + id64 + "b"},
      {Doc().set("id", R"("9a")").text(), Code::BadManifest, "id 9a"},
      {Doc().set("id", R"("a_b")").text(), Code::BadManifest, "id a_b"},
      {Doc().set("id", R"("Abc")").set("name", R"({"en": "x"})").text(), Code::BadManifest, "id Abc"},
      {Doc().set("name", R"({"en": "Demo"})").set("version", R"("1.2")").text(), Code::BadManifest,
       "name.fr manquant"},
      {Doc().set("name", "{}").text(), Code::BadManifest, "name.fr manquant"},
      {Doc().set("version", R"("1.2")").text(), Code::BadManifest,
       "version 1.2 : unexpected end of input while parsing minor version number"},
      {Doc().set("version", R"("01.2.3")").text(), Code::BadManifest,
       "version 01.2.3 : invalid leading zero in major version number"},
      {Doc().set("minCoreVersion", R"(">=1.0.0")").text(), Code::BadManifest,
       "version >=1.0.0 : unexpected character '>' while parsing major version number"},
      {Doc().set("dependencies", R"({"core.": "1"})").text(), Code::BadManifest, "dépendance core."},
      {Doc().set("dependencies", R"({"Core.audio": "1"})").text(), Code::BadManifest,
       "dépendance Core.audio"},
      {Doc().set("dependencies", R"({"demo": "1"})").text(), Code::BadManifest, "dépendance demo"},
      {Doc().set("dependencies", R"({"zeta": "x1", "beta": "1.2 3"})").text(), Code::BadManifest,
       "exigence 1.2 3 : expected comma after minor version number, found '3'"},
      {Doc().set("dependencies", "{\"other\": \"" + req33 + "\"}").text(), Code::BadManifest,
       "exigence " + req33 + " : excessive number of version comparators"},
      {Doc().set("entry", "{}").set("files", files_json({{"a/../b", kManifestDigest}})).text(),
       Code::UnsafePath, "a/../b"},
      {Doc().set("entry", "{}").set("files", files_json({{"/a", kManifestDigest}})).text(), Code::UnsafePath,
       "/a"},
      {Doc().set("entry", "{}").set("files", files_json({{"a/", kManifestDigest}})).text(), Code::UnsafePath,
       "a/"},
      {Doc().set("entry", "{}").set("files", files_json({{"a//b", kManifestDigest}})).text(),
       Code::UnsafePath, "a//b"},
      {Doc().set("entry", "{}").set("files", files_json({{"a\\b", kManifestDigest}})).text(),
       Code::UnsafePath, "a\\b"},
      {Doc().set("entry", "{}").set("files", files_json({{"c:x", kManifestDigest}})).text(), Code::UnsafePath,
       "c:x"},
      {Doc().set("entry", "{}").set("files", files_json({{".", kManifestDigest}})).text(), Code::UnsafePath,
       "."},
      {Doc().set("entry", "{}").set("files", files_json({{"", kManifestDigest}})).text(), Code::UnsafePath,
       ""},
      {Doc().set("entry", "{}").set("files", files_json({{"a\tb", kManifestDigest}})).text(),
       Code::UnsafePath, "a\tb"},
      {Doc().set("entry", "{}").set("files", files_json({{"a\u0085b", kManifestDigest}})).text(),
       Code::UnsafePath, "a\u0085b"},
      {Doc().set("entry", "{}").set("files", files_json({{"manifest.json", kManifestDigest}})).text(),
       Code::UnsafePath, "manifest.json"},
      {Doc().set("entry", "{}").set("files", files_json({{"manifest.sig", kManifestDigest}})).text(),
       Code::UnsafePath, "manifest.sig"},
      {Doc().set("entry", "{}").set("files", files_json({{path255 + "q", kManifestDigest}})).text(),
       Code::UnsafePath, path255 + "q"},
      {Doc()
           .set("entry", "{}")
           .set("files", files_json({{"Img/Logo.png", kManifestDigest}, {"img/logo.png", kManifestDigest}}))
           .text(),
       Code::BadManifest, "fichier en double img/logo.png"},
      {Doc()
           .set("entry", "{}")
           .set("files", files_json({{"ÉTÉ.txt", kManifestDigest}, {"été.txt", kManifestDigest}}))
           .text(),
       Code::BadManifest, "fichier en double été.txt"},
      {Doc()
           .set("entry", "{}")
           .set("files", files_json({{"a", kManifestDigest}, {"a/..", kManifestDigest}, {"b", "A"}}))
           .text(),
       Code::UnsafePath, "a/.."},
      {Doc().set("entry", "{}").set("files", files_json({{"a", std::string(63, 'a')}})).text(),
       Code::BadManifest, "empreinte de a"},
      {Doc().set("entry", "{}").set("files", files_json({{"a", std::string(65, 'a')}})).text(),
       Code::BadManifest, "empreinte de a"},
      {Doc().set("entry", "{}").set("files", files_json({{"a", "A" + std::string(63, 'a')}})).text(),
       Code::BadManifest, "empreinte de a"},
      {Doc().set("files", files_json({{"Index.js", kManifestDigest}})).text(), Code::BadManifest,
       "index.js absent de files"},
      {Doc().set("files", "[]").set("icon", R"("logo.png")").text(), Code::BadManifest,
       "index.js absent de files"},
      {Doc().set("icon", R"("logo.png")").text(), Code::BadManifest, "logo.png absent de files"},
  };
  for (const auto& c : cases) {
    const Error e = manifest_parse_error(c.text);
    EXPECT_EQ(e.code, c.code) << c.text << " -> " << e.debug();
    EXPECT_EQ(e.detail, c.detail) << c.text;
  }
}

TEST(ManifestRules, EdgesThatPass) {
  const std::string id64 = "a" + std::string(63, '-');
  const std::string path255 = std::string(200, 'p') + "/" + std::string(54, 'q');
  const std::string texts[] = {
      Doc().set("id", "\"" + id64 + "\"").text(),
      Doc().set("id", R"("a--b")").text(),
      Doc().set("name", R"({"fr": ""})").text(),
      Doc().set("version", R"("1.2.3-beta.1+build.5")").text(),
      Doc().set("dependencies", R"({"core.audio": "^1", "other-mod": ">=1.0, <2"})").text(),
      Doc()
          .set("entry", "{}")
          .set("files", files_json({{path255, kManifestDigest}, {"Manifest.json", kManifestDigest}}))
          .text(),
      Doc()
          .set("entry", "{}")
          .set("files", files_json({{"dossier à part/é t é.txt", kManifestDigest}}))
          .text(),
      Doc().set("entry", "{}").set("files", "[]").text(),
  };
  for (const auto& t : texts) {
    auto r = zmod_parse_manifest(t);
    EXPECT_TRUE(r.ok()) << t << " -> " << r.error().debug();
  }
  EXPECT_TRUE(zmod_parse_requirement(comparators(32)).ok());
}

TEST(ManifestLookups, FindFileIsExactAndVersionFallsBackToZero) {
  auto r = zmod_parse_manifest(
      Doc()
          .set("entry", "{}")
          .set("files", files_json({{"index.js", kManifestDigest}, {"img/a.png", kManifestDigest}}))
          .text());
  ASSERT_TRUE(r.ok());
  const Manifest& m = r.value();
  ASSERT_NE(zmod_find_file(m, "img/a.png"), nullptr);
  EXPECT_EQ(zmod_find_file(m, "img/a.png")->path, "img/a.png");
  EXPECT_EQ(zmod_find_file(m, "Index.js"), nullptr);
  EXPECT_EQ(zmod_manifest_version(m).text(), "1.0.0");

  Manifest loose = m;
  loose.version = "1.2";
  EXPECT_EQ(zmod_manifest_version(loose), SemanticVersion{});
}

TEST(SafePath, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"a/b/c.js", true},
      {"a b/é", true},
      {"..a/b..", true},
      {std::string(255, 'x'), true},
      {"", false},
      {std::string(256, 'x'), false},
      {"a/./b", false},
      {"./a", false},
      {"a/..", false},
      {"a\x7f", false},
      {std::string("a\0b", 3), false},
      {"a\u009fb", false},
      {"a\u00a0b", true},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(zmod_check_safe_path(path), ok) << path;
  EXPECT_TRUE(zmod_check_id("a") && zmod_check_id("a-") && zmod_check_id("a--"));
  for (const char* bad : {"", "9lives", "Mon-module", "mon_module", "é", "-a"})
    EXPECT_FALSE(zmod_check_id(bad)) << bad;
}

}  // namespace
}  // namespace zv::zmod
