// The module manager in the process: start-up (clean-up, the catalog in force, re-verification and
// pruning), the catalog refresh, the compatibility check, activation, the list's rules, and the small
// rules of uninstall and file serving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/src/modules/install_job.h"
#include "app/src/modules/module_files.h"
#include "app/src/modules/module_removal.h"
#include "app/src/modules/module_view.h"
#include "app/src/modules/tests/module_author.h"
#include "app/src/store/modules_db.h"
#include "app/src/store/store.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"
#include "tools/zmod/src/install.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::modules {
namespace {

namespace fs = std::filesystem;
using testing::ModuleAuthor;
using testing::read_bytes;
using testing::TestModule;
using testing::write_bytes;
using zv::testing::LoopbackServer;
using zv::testing::TempDir;

// Runs the module manager on real folders, a real store and a loopback HTTP server, and compares
// what it leaves in memory, on disk and in the store. The Modules fixture owns a temporary folder
// whose "modules" subfolder is the manager's root, and an author whose key ring the manager is
// given. Tests lay out folders and store rows first and then call init(), because start-up reads
// both; a further init() acts as a restart over the same state. The view and rule tests at the end
// need no fixture and work on values built by hand.
constexpr std::int64_t kBuiltinGeneratedAt = 1796342400000;

// A module with one file that is also its UI entry. The activation test compares the installed
// file with this exact content.
TestModule demo(std::string version = "1.0.0") {
  return testing::test_module("demo", std::move(version), {{"index.js", "export default 1;\n"}}, "index.js");
}

class Modules : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with an unopened
  // store.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    auto s = open_database(dir_ / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
  }

  // The notifier captures the fixture and counts its calls, so a manager must not be used after
  // the fixture is gone. The core version is fixed at 1.0.0, which the compatibility cases rely
  // on.
  AppResult<ModuleManagerHandle> init(std::optional<std::string> url) {
    return modules_init(
        store_, dir_ / "modules", author_.ring(), "1.0.0", std::move(url),
        ChangeNotifier("modules:changed", [this](const std::string&, const std::string&) { ++notified_; }));
  }
  // ASSERT macros need a function returning void, so a failure is recorded with EXPECT and a null
  // handle comes back; callers assert on the handle before using it.
  ModuleManagerHandle init() {
    auto m = init(server_.url("zorvane/catalog.json"));
    EXPECT_TRUE(m.ok()) << apperror_display(m.error());
    return m.ok() ? m.value() : nullptr;
  }

  // The module's version folder as installation leaves it.
  void install_folder(const TestModule& m) {
    // Packages are kept outside the modules root, where start-up clean-up would otherwise meet
    // them.
    const fs::path pkg = dir_ / "pkgs" / (m.id + "-" + m.version + ".zmod");
    author_.pack(m, pkg);
    // This fills the final folder directly and writes no store row. A test that wants the module
    // known at start-up must also call modules_record_install.
    auto r = zmod::zmod_install_package(pkg, author_.ring(), dir_ / "modules" / m.id / m.version);
    ASSERT_TRUE(r.ok()) << r.error().debug();
  }

  // Declared before server_, whose initialiser uses it, and therefore destroyed after it: the
  // server is gone before its folder is.
  TempDir dir_;
  ModuleAuthor author_;
  LoopbackServer server_{dir_ / "served"};
  StoreHandle store_;
  // Counts "modules:changed" notifications. A success is expected to add one, a failure or a
  // start-up none.
  int notified_ = 0;
};

TEST_F(Modules, StartUpCleansUpAndReverifies) {
  const fs::path root = dir_ / "modules";
  write_bytes(root / ".staging" / "demo-2.0.0-1" / "index.js", "x");
  // A folder without a store row, which clean-up removes together with its contents. The folder
  // .downloads has no row either but is kept.
  write_bytes(root / "junk" / "a" / "b.txt", "x");
  write_bytes(root / ".downloads" / "keep.zmod", "x");
  write_bytes(root / "notes.txt", "x");
  install_folder(demo("1.0.0"));
  install_folder(demo("0.9.0"));
  // Neither the current nor the previous version in the row recorded below, so this is the one
  // folder that pruning has to remove.
  install_folder(demo("0.8.0"));
  write_bytes(root / "demo" / "readme.txt", "a file of the module folder");
  install_folder(testing::test_module("bad", "1.0.0", {{"a.js", "1"}}));
  std::string manifest = read_bytes(root / "bad" / "1.0.0" / "manifest.json");
  // "Module bad" has its final d at offset 9, so the name becomes "Module bae". The length and the
  // JSON stay valid, which leaves the signature as the check that fails.
  manifest[manifest.find("Module bad") + 9] = 'e';  // still a valid manifest, no longer the signed one
  write_bytes(root / "bad" / "1.0.0" / "manifest.json", manifest);
  ASSERT_TRUE(modules_record_install(*store_, "demo", "1.0.0", std::string("0.9.0"), 1).ok());
  // Without this row the folder would count as unknown and be removed like junk, and the broken
  // state could not be seen.
  ASSERT_TRUE(modules_record_install(*store_, "bad", "1.0.0", std::nullopt, 1).ok());

  auto m = init();
  ASSERT_TRUE(m);
  EXPECT_FALSE(fs::exists(root / ".staging"));
  EXPECT_FALSE(fs::exists(root / "junk"));
  EXPECT_TRUE(fs::exists(root / ".downloads" / "keep.zmod"));
  EXPECT_TRUE(fs::exists(root / "notes.txt"));
  // Pruned to the two recorded versions; a plain file stays.
  EXPECT_TRUE(fs::exists(root / "demo" / "1.0.0"));
  EXPECT_TRUE(fs::exists(root / "demo" / "0.9.0"));
  EXPECT_FALSE(fs::exists(root / "demo" / "0.8.0"));
  EXPECT_TRUE(fs::exists(root / "demo" / "readme.txt"));

  // A module that fails verification stays in the map, holding an error where a good one holds its
  // manifest.
  ASSERT_EQ(m->installed.size(), 2u);
  const InstalledModule& d = m->installed.at("demo");
  ASSERT_TRUE(d.verified());
  EXPECT_EQ(d.verified()->version, "1.0.0");
  EXPECT_EQ(d.previous_version, std::optional<std::string>("0.9.0"));
  const InstalledModule& b = m->installed.at("bad");
  ASSERT_TRUE(b.error());
  // The detail is the id of the signing key, here the author's default one.
  EXPECT_EQ(apperror_display(*b.error()), R"(modules.badSignature {"detail": "zorvane-test"})");
  EXPECT_TRUE(fs::exists(root / "bad" / "1.0.0"));  // broken, not removed
  EXPECT_EQ(m->core_version.text(), "1.0.0");
  // Start-up has cleaned, pruned and marked a module broken by now, yet none of it counts as a
  // change to announce.
  EXPECT_EQ(notified_, 0);

  // A missing catalog URL is accepted and simply leaves catalog_url empty.
  EXPECT_EQ(init(std::nullopt).value()->catalog_url, std::nullopt);
  // The version needs three numbers. With "1.0" start-up returns an error and no manager.
  auto bad_version = modules_init(store_, root, author_.ring(), "1.0", std::nullopt, {});
  ASSERT_FALSE(bad_version.ok());
  EXPECT_EQ(bad_version.error().code, "modules.badCoreVersion");
}

TEST_F(Modules, TheStoredCatalogIsInForceOnlyWhenItVerifiesAndIsNotOlder) {
  // Each case writes its catalog straight into the manager's root, as an earlier refresh would
  // have left it, and then starts a new manager over it.
  const fs::path root = dir_ / "modules";
  struct Case {
    const char* what;
    std::int64_t generated_at;
    bool good_signature;
    bool in_force;
  };
  // These cases sit on the boundary: the same time as the built-in catalog is accepted, one
  // millisecond less is not. The last case is newer, so its signature alone decides.
  const Case cases[] = {
      {"equal to the built-in one", kBuiltinGeneratedAt, true, true},
      {"newer", kBuiltinGeneratedAt + 5, true, true},
      {"older by a millisecond", kBuiltinGeneratedAt - 1, true, false},
      {"a signature of other bytes", kBuiltinGeneratedAt + 5, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string catalog = author_.catalog(c.generated_at, {testing::listed(demo())});
    author_.publish(root, catalog);
    // A well-formed signature by the right key, but over the catalog plus one space, so it does
    // not fit the bytes on disk.
    if (!c.good_signature) write_bytes(root / "catalog.sig", author_.sign(catalog + " "));
    const std::string sig = read_bytes(root / "catalog.sig");
    auto m = init();
    ASSERT_TRUE(m);
    // When the stored catalog is refused, the built-in one is in force. Its time and its 14
    // modules are written into this test, so a change to the built-in catalog has to be followed
    // here and in kBuiltinGeneratedAt.
    EXPECT_EQ(m->catalog.generated_at, c.in_force ? c.generated_at : kBuiltinGeneratedAt);
    EXPECT_EQ(m->catalog.modules.size(), c.in_force ? 1u : 14u);
    // Passed over silently: neither file is touched.
    EXPECT_EQ(read_bytes(root / "catalog.json"), catalog);
    EXPECT_EQ(read_bytes(root / "catalog.sig"), sig);
  }
}

TEST_F(Modules, RefreshVerifiesThenWritesBothFilesUnderTheCatalogLock) {
  // The subfolder matches the path in the URL that init() passes, so files published here are what
  // a refresh downloads.
  const fs::path served = server_.root() / "zorvane";
  auto m = init();
  ASSERT_TRUE(m);
  struct Case {
    const char* what;
    std::int64_t generated_at;
    const char* rules;
    std::string error;  // "" for success
  };
  // The order matters, because all cases share one manager. After "newer" the catalog in force is
  // at +10, so the last one at +5 is refused although it is newer than the built-in one. The equal
  // case shows that refreshing to the same time is a success.
  const Case cases[] = {
      {"nothing served", kBuiltinGeneratedAt, R"({"/zorvane/catalog.json": {"status": 404}})",
       R"({"code":"modules.downloadFailed","params":{"status":"404"}})"},
      {"no signature", kBuiltinGeneratedAt, R"({"/zorvane/catalog.sig": {"status": 500}})",
       R"({"code":"modules.downloadFailed","params":{"status":"500"}})"},
      {"equal to the one in force", kBuiltinGeneratedAt, "{}", ""},
      {"newer", kBuiltinGeneratedAt + 10, "{}", ""},
      {"older than the one in force now", kBuiltinGeneratedAt + 5, "{}",
       R"({"code":"modules.catalogOutdated","params":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // If no catalog has been stored yet, this is the "<missing>" marker, and the comparison after
    // a failure then proves that no file was created.
    const std::string before_json = read_bytes(dir_ / "modules" / "catalog.json");
    const std::int64_t before_at = m->catalog.generated_at;
    const int before_notified = notified_;
    const std::string catalog = author_.catalog(c.generated_at, {testing::listed(demo())});
    author_.publish(served, catalog);
    // Both files are published in each case; a rule makes the server answer one route with an
    // error status instead. Empty rules let both through.
    server_.set_rules(std::string(R"({"routes": )") + c.rules + "}");
    const AppResult<void> r = modules_catalog_refresh(*m);
    EXPECT_EQ(r.ok() ? "" : job_error_serialize(r.error()), c.error);
    if (r.ok()) {
      // A success must show in three places: the catalog in memory, both files on disk byte for
      // byte, and exactly one notification.
      EXPECT_EQ(m->catalog.generated_at, c.generated_at);
      EXPECT_EQ(read_bytes(dir_ / "modules" / "catalog.json"), catalog);
      EXPECT_EQ(read_bytes(dir_ / "modules" / "catalog.sig"), read_bytes(served / "catalog.sig"));
      EXPECT_EQ(notified_, before_notified + 1);
    } else {
      EXPECT_EQ(m->catalog.generated_at, before_at);
      // This also covers the case where catalog.json could be downloaded and the signature could
      // not: the new catalog must not reach the disk without its signature.
      EXPECT_EQ(read_bytes(dir_ / "modules" / "catalog.json"), before_json);
      EXPECT_EQ(notified_, before_notified);
    }
  }
  // No temporary file is left beside them.
  for (const auto& e : fs::directory_iterator(dir_ / "modules"))
    EXPECT_TRUE(e.path().filename() == "catalog.json" || e.path().filename() == "catalog.sig" ||
                e.is_directory())
        << e.path();

  // A ".json" ending is replaced by ".sig". The match is case-sensitive, so ".JSON", like a name
  // without an extension, gets ".sig" appended.
  EXPECT_EQ(modules_signature_url("https://x/zorvane/catalog.json"), "https://x/zorvane/catalog.sig");
  EXPECT_EQ(modules_signature_url("https://x/zorvane/catalog.JSON"), "https://x/zorvane/catalog.JSON.sig");
  EXPECT_EQ(modules_signature_url("https://x/catalog"), "https://x/catalog.sig");
}

TEST_F(Modules, CompatibilityChecksInOrder) {
  install_folder(testing::test_module("base", "1.4.0", {{"a.js", "1"}}));
  install_folder(testing::test_module("broken", "1.0.0", {{"a.js", "1"}}));
  // A single byte in hex cannot be a signature, so start-up marks this module broken while its
  // store row remains.
  write_bytes(dir_ / "modules" / "broken" / "1.0.0" / "manifest.sig", "00");
  ASSERT_TRUE(modules_record_install(*store_, "base", "1.4.0", std::nullopt, 1).ok());
  ASSERT_TRUE(modules_record_install(*store_, "broken", "1.0.0", std::nullopt, 1).ok());
  auto m = init();
  ASSERT_TRUE(m);

  struct Case {
    const char* what;
    std::vector<std::string> platforms;
    std::string min_core;
    std::vector<std::string> permissions;
    std::map<std::string, std::string> dependencies;
    std::string error;  // "" for a pass
  };
  // The running platform comes second, so the check has to look through the whole list and not
  // just at its first item.
  const std::vector<std::string> linux = {"windows-x86_64", "linux-x86_64"};
  // Several failing cases also break a later rule, which fixes the order: platform, core version,
  // permissions, dependencies. "windows only" also asks for core 9.0.0 and an unknown permission,
  // yet reports the platform. Of two unknown permissions the first in the list is named. With base
  // at 1.4.0, "^1.2" passes because it means at least 1.2.0 and below 2.0.0, while ">=1.5" fails.
  // A broken module does not satisfy even "*", and neither do the module itself or a core name
  // that is not installed.
  const Case cases[] = {
      {"everything fits", linux, "1.0.0", {"audio.input", "fs.export"}, {{"base", "^1.2"}}, ""},
      {"windows only",
       {"windows-x86_64"},
       "9.0.0",
       {"x"},
       {},
       R"({"code":"modules.unsupportedPlatform","params":{}})"},
      {"a core version that does not parse",
       linux,
       "1.0",
       {"x"},
       {},
       R"({"code":"modules.badManifest","params":{"detail":"version 1.0 : unexpected end of input while parsing minor version number"}})"},
      {"a newer core",
       linux,
       "2.0.0",
       {"x"},
       {},
       R"({"code":"modules.coreTooOld","params":{"version":"2.0.0"}})"},
      {"a permission in another case",
       linux,
       "1.0.0",
       {"audio.input", "Audio.Engine", "zz"},
       {},
       R"({"code":"modules.unknownPermission","params":{"permission":"Audio.Engine"}})"},
      {"a module that is not installed",
       linux,
       "1.0.0",
       {},
       {{"base", "^1"}, {"other", "*"}},
       R"({"code":"modules.missingDependency","params":{"dependency":"other","requirement":"*"}})"},
      {"a version outside the requirement",
       linux,
       "1.0.0",
       {},
       {{"base", ">=1.5"}},
       R"({"code":"modules.missingDependency","params":{"dependency":"base","requirement":">=1.5"}})"},
      {"a broken module",
       linux,
       "1.0.0",
       {},
       {{"broken", "*"}},
       R"({"code":"modules.missingDependency","params":{"dependency":"broken","requirement":"*"}})"},
      {"the module itself",
       linux,
       "1.0.0",
       {},
       {{"demo", "*"}},
       R"({"code":"modules.missingDependency","params":{"dependency":"demo","requirement":"*"}})"},
      {"a core dependency",
       linux,
       "1.0.0",
       {},
       {{"core.audio", "*"}},
       R"({"code":"modules.missingDependency","params":{"dependency":"core.audio","requirement":"*"}})"},
  };
  const std::string version = "1.0.0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The check works on the manager's live map, so its mutex is held for the whole call.
    std::lock_guard lock(m->installed_mutex);
    const AppResult<void> r =
        modules_check_compat({version, c.platforms, c.min_core, c.permissions, c.dependencies}, "demo",
                             m->installed, m->core_version);
    EXPECT_EQ(r.ok() ? "" : job_error_serialize(r.error()), c.error);
  }
}

TEST_F(Modules, CompatibilityKeepsWhatTheDependantsNeed) {
  // Here the check runs in the other direction: "demo" is the module to be installed, and the
  // version it would get must suit the installed modules that depend on it.
  TestModule needs = testing::test_module("needs", "1.0.0", {{"a.js", "1"}});
  needs.dependencies = {{"demo", "^1.2"}};
  TestModule ghost = testing::test_module("ghost", "1.0.0", {{"a.js", "1"}});
  // No version below could meet this requirement, so if the broken module counted, the passing
  // cases would fail.
  ghost.dependencies = {{"demo", ">=9"}};
  install_folder(needs);
  install_folder(ghost);
  write_bytes(dir_ / "modules" / "ghost" / "1.0.0" / "manifest.sig", "00");  // broken: holds nothing back
  ASSERT_TRUE(modules_record_install(*store_, "needs", "1.0.0", std::nullopt, 1).ok());
  ASSERT_TRUE(modules_record_install(*store_, "ghost", "1.0.0", std::nullopt, 1).ok());
  auto m = init();
  ASSERT_TRUE(m);
  const std::vector<std::string> platforms = {"linux-x86_64"};
  const std::string min_core = "1.0.0";
  const std::vector<std::string> permissions;
  const std::map<std::string, std::string> dependencies;
  // "^1.2" allows 1.2.0 up to but not including 2.0.0. The cases take the lower bound, a value
  // inside, one just below and the excluded upper bound. A version that does not parse cannot meet
  // the requirement and gives the same error, not one about its format.
  const std::pair<std::string, std::string> cases[] = {
      {"1.2.0", ""},
      {"1.9.3", ""},
      {"1.1.9", R"({"code":"modules.requiredBy","params":{"module":"needs"}})"},
      {"2.0.0", R"({"code":"modules.requiredBy","params":{"module":"needs"}})"},
      {"x", R"({"code":"modules.requiredBy","params":{"module":"needs"}})"},
  };
  for (const auto& [version, error] : cases) {
    SCOPED_TRACE(version);
    std::lock_guard lock(m->installed_mutex);
    const AppResult<void> r = modules_check_compat({version, platforms, min_core, permissions, dependencies},
                                                   "demo", m->installed, m->core_version);
    EXPECT_EQ(r.ok() ? "" : job_error_serialize(r.error()), error);
  }
}

TEST_F(Modules, ActivationOverTheSameVersionPutsTheCopyBackWhenTheRenameFails) {
  auto m = init();
  ASSERT_TRUE(m);
  const TestModule v1 = demo("1.0.0");
  const fs::path pkg = dir_ / "pkgs" / "demo.zmod";
  author_.pack(v1, pkg);
  // Staging lies inside the modules root, beside the final folder, so activation can move it into
  // place with a rename.
  const fs::path staging = dir_ / "modules" / ".staging" / "demo-1.0.0-1";
  // Installing into staging also returns the verified manifest, which activation takes along with
  // the folder.
  auto manifest = zmod::zmod_install_package(pkg, author_.ring(), staging);
  ASSERT_TRUE(manifest.ok());
  // A success moves the staging folder away, which is why the reinstall further down has to unpack
  // the package again.
  ASSERT_TRUE(modules_activate(*m, "demo", manifest.value(), staging).ok());
  EXPECT_EQ(notified_, 1);

  // A staging folder that cannot be moved (gone): the installed copy must stay where the store says.
  const AppResult<void> r =
      modules_activate(*m, "demo", manifest.value(), dir_ / "modules" / ".staging" / "gone");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io.error");
  EXPECT_EQ(read_bytes(dir_ / "modules" / "demo" / "1.0.0" / "index.js"), "export default 1;\n");
  // Verification covers the restored folder as a whole, where the line above looks at one file.
  EXPECT_TRUE(zmod::zmod_verify_installed(dir_ / "modules" / "demo" / "1.0.0", author_.ring()).ok());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "modules" / "demo")) left.push_back(e.path().filename());
  // Nothing but the version folder may remain, so a copy set aside during the attempt must not be
  // left beside it.
  EXPECT_EQ(left, std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(notified_, 1);

  // A reinstall of the same version keeps the previous version it had.
  ASSERT_TRUE(modules_record_install(*store_, "demo", "1.0.0", std::string("0.9.0"), 1).ok());
  // The manager keeps its own record next to the store's row, so the previous version is set in
  // both before the reinstall.
  m->installed.at("demo").previous_version = "0.9.0";
  ASSERT_TRUE(zmod::zmod_install_package(pkg, author_.ring(), staging).ok());
  ASSERT_TRUE(modules_activate(*m, "demo", manifest.value(), staging).ok());
  // Taking the replaced version as the previous one would give 1.0.0 twice. The record of 0.9.0
  // would be lost, and the next start-up would prune its folder.
  EXPECT_EQ(m->installed.at("demo").previous_version, std::optional<std::string>("0.9.0"));
  EXPECT_EQ(modules_list_installed(*store_).value().at(0).previous_version,
            std::optional<std::string>("0.9.0"));
}

TEST(ModuleView, StatusAndWhereEachMemberComesFrom) {
  const auto core = zmod::version_parse("1.0.0").value();
  // Without a version the entry has no package and the module is merely planned. With one, the
  // package asks for core 2.0.0, more than the 1.0.0 used here, so it is blocked in each case that
  // has it.
  auto catalog_entry = [](std::optional<std::string> version) {
    zmod::CatalogModule c;
    c.id = "demo";
    c.name = {{"fr", "Démo"}};
    c.planned_phase = 3;
    if (version) {
      c.package = zmod::CatalogPackage{*version, "https://x/demo.zmod", 10, std::string(64, '0'),
                                       "2.0.0",  {"linux-x86_64"},      {}, {"ai.run"}};
    }
    return c;
  };
  // The name has no French text and the permissions differ from the package's, so the checks below
  // can tell which source a value came from.
  zmod::Manifest manifest;
  manifest.id = "demo";
  manifest.version = "1.2.0";
  manifest.name = {{"en", "Demo"}};
  manifest.description = {{"fr", "Décrit"}};
  manifest.categories = {"outil"};
  manifest.entry.ui = "index.js";
  manifest.permissions = {"fs.export"};
  // The version is passed apart from the manifest, which stays at 1.2.0, so a case can hold an
  // installed version that does not parse. A broken module has an error in place of the manifest.
  auto installed_at = [&](std::string version, bool broken) {
    InstalledMap map;
    InstalledModule im{std::move(version), std::string("1.0.0"), manifest};
    if (broken) im.manifest = app_error_new("modules.badSignature", "k");
    map.emplace("demo", std::move(im));
    return map;
  };
  struct Case {
    const char* what;
    std::optional<std::string> catalog_version;  // none: planned
    bool in_catalog;
    std::optional<std::string> installed;
    bool broken;
    ModuleStatus status;
  };
  // Versions compare by number, so 1.10.0 is above 1.2.0 although it sorts lower as text. A
  // pre-release ranks below its release. Build metadata counts here, so 1.2.0+build5 is an update,
  // where SemVer precedence would call the two equal. If the installed version does not parse, no
  // update is offered, and broken takes priority over an available update.
  const Case cases[] = {
      {"planned", std::nullopt, true, std::nullopt, false, ModuleStatus::Planned},
      {"available", "1.0.0", true, std::nullopt, false, ModuleStatus::Available},
      {"1.10.0 over 1.2.0", "1.10.0", true, "1.2.0", false, ModuleStatus::UpdateAvailable},
      {"1.2.0-beta over 1.2.0", "1.2.0-beta", true, "1.2.0", false, ModuleStatus::Installed},
      {"1.2.0+build5 over 1.2.0", "1.2.0+build5", true, "1.2.0", false, ModuleStatus::UpdateAvailable},
      {"a lower one", "1.1.9", true, "1.2.0", false, ModuleStatus::Installed},
      {"an installed version that does not parse", "9.0.0", true, "banana", false, ModuleStatus::Installed},
      {"broken", "9.0.0", true, "1.2.0", true, ModuleStatus::Broken},
      {"installed, not in the catalog", std::nullopt, false, "1.2.0", false, ModuleStatus::Installed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InstalledMap map = c.installed ? installed_at(*c.installed, c.broken) : InstalledMap{};
    const zmod::CatalogModule entry = catalog_entry(c.catalog_version);
    // A null entry stands for a module the catalog does not list. The job id 7 must come through
    // unchanged whatever the status.
    const ModuleView v = module_view_build("demo", c.in_catalog ? &entry : nullptr, map, 7, core);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.job_id, std::optional<std::int64_t>(7));
    // A package needs core 2.0.0: the status stays, the reason is in `blocked`.
    if (c.catalog_version) {
      // The reason depends on the offered package alone, so it is also set when that package is
      // older than the installed version or the installed copy is broken.
      ASSERT_TRUE(v.blocked);
      EXPECT_EQ(job_error_serialize(*v.blocked),
                R"({"code":"modules.coreTooOld","params":{"version":"2.0.0"}})");
      EXPECT_EQ(v.available_size, std::optional<std::uint64_t>(10));
    } else {
      EXPECT_FALSE(v.blocked);
      EXPECT_FALSE(v.available_version);
    }
    // Only a verified manifest supplies the entry and the installed permissions. Otherwise the
    // permissions are those of the offered package, or empty when there is none.
    const bool verified = c.installed && !c.broken;
    EXPECT_EQ(v.entry, verified ? std::optional<std::string>("index.js") : std::nullopt);
    EXPECT_EQ(v.permissions, verified            ? std::vector<std::string>{"fs.export"}
                             : c.catalog_version ? std::vector<std::string>{"ai.run"}
                                                 : std::vector<std::string>{});
    EXPECT_EQ(v.error.has_value(), c.broken);
    if (!c.in_catalog) {
      // From the manifest: its name (with "fr" added as the id), description and categories.
      EXPECT_EQ(v.name, (std::map<std::string, std::string>{{"en", "Demo"}, {"fr", "demo"}}));
      EXPECT_EQ(v.summary, (std::map<std::string, std::string>{{"fr", "Décrit"}}));
      EXPECT_EQ(v.categories, std::vector<std::string>{"outil"});
      EXPECT_EQ(v.planned_phase, std::nullopt);
    } else {
      // The catalog's name wins over the manifest's when the module is listed, even if it is
      // installed and verified.
      EXPECT_EQ(v.name, (std::map<std::string, std::string>{{"fr", "Démo"}}));
      EXPECT_EQ(v.planned_phase, std::optional<std::uint32_t>(3));
    }
  }
  // Broken and unlisted: nothing of the manifest is shown.
  const ModuleView b = module_view_build("demo", nullptr, installed_at("1.2.0", true), std::nullopt, core);
  // The id stands in for the name that can no longer be taken from the manifest.
  EXPECT_EQ(b.name, (std::map<std::string, std::string>{{"fr", "demo"}}));
  EXPECT_TRUE(b.summary.empty() && b.categories.empty() && b.permissions.empty() && b.dependencies.empty());
  // Both versions are held beside the manifest, so they are still shown when it cannot be
  // verified.
  EXPECT_EQ(b.version, std::optional<std::string>("1.2.0"));
  EXPECT_EQ(b.previous_version, std::optional<std::string>("1.0.0"));
  // The text is compared whole, so the order of members counts, and so does writing an unset value
  // as null and not leaving it out.
  EXPECT_EQ(
      json_write(modules_view_to_json(ModulesView{"1.0.0", 5, false, {b}})),
      R"({"coreVersion":"1.0.0","catalogGeneratedAt":5,"canRefresh":false,"modules":[{"id":"demo","name":{"fr":"demo"},"summary":{},"description":{},"categories":[],"plannedPhase":null,"status":"broken","version":"1.2.0","previousVersion":"1.0.0","entry":null,"permissions":[],"dependencies":{},"availableVersion":null,"availableSize":null,"blocked":null,"error":{"code":"modules.badSignature","params":{"detail":"k"}},"jobId":null}]})");
}

TEST(ModuleRules, DownloadNamesSchemePathsAndContentTypes) {
  struct Name {
    const char* file;
    bool of_foo;
  };
  // The name must be the id, a hyphen, a full version and ".zmod". For "foo-bar-2.0.0.zmod" what
  // follows "foo-" is "bar-2.0.0", which is no version, so foo does not claim a file of foo-bar.
  // "1.2" lacks its third number, and a ".part" ending is not accepted.
  const Name names[] = {
      {"foo-1.2.0.zmod", true},       {"foo-1.2.0-rc.1+b.2.zmod", true}, {"foo-bar-2.0.0.zmod", false},
      {"foo-1-2.0.0.zmod", false},    {"foo-1.2.zmod", false},           {"foo-.zmod", false},
      {"foo-1.2.0.zmod.part", false}, {"foo1.2.0.zmod", false},          {"foo.zmod", false},
  };
  for (const Name& n : names) EXPECT_EQ(module_download_name_of(n.file, "foo"), n.of_foo) << n.file;

  // The path runs from the end of the host to the first "?" or "#". It is not normalised: "%20"
  // stays encoded and repeated slashes stay. A URL without a path gives "/", while text without a
  // scheme, the empty string included, comes back as it is.
  const std::pair<const char*, const char*> paths[] = {
      {"zorvane-module://localhost/demo/index.js?v=1.0.0", "/demo/index.js"},
      {"zorvane-module://localhost///demo/index.js", "///demo/index.js"},
      {"zorvane-module://localhost/demo/a%20b.js#top", "/demo/a%20b.js"},
      {"http://zorvane-module.localhost/demo/x.css", "/demo/x.css"},
      {"zorvane-module://localhost", "/"},
      {"zorvane-module://localhost?v=1", "/"},
      {"", ""},
      {"/demo/index.js", "/demo/index.js"},
  };
  for (const auto& [uri, path] : paths) EXPECT_EQ(module_scheme_path(uri), path) << uri;

  // The text after the last dot decides, and case counts, so "logo.PNG" gets the general type. A
  // name without a dot is itself taken as the extension, which makes "js" JavaScript. A dot in a
  // folder name, as in "assets.old/readme", leads to no known type.
  const std::pair<const char*, const char*> types[] = {
      {"index.js", "text/javascript"},
      {"a/b.mjs", "text/javascript"},
      {"s.css", "text/css"},
      {"i.svg", "image/svg+xml"},
      {"logo.png", "image/png"},
      {"logo.PNG", "application/octet-stream"},
      {"d.json", "application/json"},
      {"p.webp", "image/webp"},
      {"f.woff2", "font/woff2"},
      {"js", "text/javascript"},
      {"LICENSE", "application/octet-stream"},
      {"assets.old/readme", "application/octet-stream"},
  };
  for (const auto& [file, type] : types) EXPECT_EQ(module_content_type(file), type) << file;
}

}  // namespace
}  // namespace zv::modules
