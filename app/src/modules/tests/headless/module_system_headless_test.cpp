// The module system through the real program, as the front end drives it: the catalog from the loopback
// server signed with a test key, installs as jobs (cut, wrong digest, wrong package, refusals, pause),
// the files served through the module scheme, update, rollback, restart and uninstall.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "app/src/modules/tests/module_author.h"
#include "app/src/shell/testing/headless_client.h"
#include "app/src/shell/testing/planted_files.h"
#include "app/src/store/module_data.h"
#include "app/src/store/store.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"
#include "tools/zmod/src/catalog.h"
#include "zorvane-base/src/codec/base64.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::modules {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CatalogEntry;
using testing::listed;
using testing::ModuleAuthor;
using testing::offered;
using testing::read_bytes;
using testing::test_module;
using testing::TestModule;
using testing::write_bytes;
using zv::testing::HeadlessClient;
using zv::testing::LoopbackServer;

// The generation time of the built-in catalog. The tests publish theirs at this value plus a small
// offset, and raise the offset with a further catalog that is meant to be accepted, because a
// refresh refuses one older than the catalog in force.
constexpr std::int64_t kBuiltinGeneratedAt = 1796342400000;

std::string text_of(const JsonValue* v) {
  return v ? json_write(*v) : "<none>";
}
std::string text_of(const std::optional<JsonValue>& v) {
  return v ? json_write(*v) : "<no answer>";
}
// Gives -1 for an absent member or a value that is no integer, so that a comparison with a real id
// or time fails instead of crashing the test.
std::int64_t as_i64(const JsonValue* v) {
  return v ? json_i64(*v).value_or(-1) : -1;
}

// Every file under `dir`, by its path relative to it.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing folder sets `ec` and gives an empty map, so an emptiness check passes whether the
  // folder is absent or holds no file. Empty subfolders do not show either.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).generic_string()] = read_bytes(it->path());
  }
  return out;
}

// A scheme answer: status, headers as JSON text (in their order), body bytes.
struct SchemeAnswer {
  // Stays 0 when no answer came in time, which sets a program that hangs apart from one that
  // answers 404.
  std::int64_t status = 0;
  std::string headers;
  std::string body;
};

// Gives a test its own home folder, signing key and server. A test can start the program several
// times over the same home, which is how state kept across a restart is checked, but one run must
// have ended before the next begins.
class ModuleSystem : public ::testing::Test {
 protected:
  // A fatal check here keeps the test body from running against a server that did not start.
  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  // Starts the program over the home; the start-up refresh is answered 404 so that every later catalog
  // request is the test's own, and the test waits until that first request was seen.
  std::unique_ptr<HeadlessClient> start(std::optional<std::string> base = std::nullopt) {
    server_.set_rules(R"({"routes": {"/zorvane/catalog.json": [{"status": 404, "times": 1}, {}]}})");
    server_.clear_requests();
    auto app = std::make_unique<HeadlessClient>(
        HeadlessClient::Options{ZV_PROGRAM,
                                home_.path(),
                                {{"ZORVANE_TEST_DOWNLOAD_BASE", base ? *base : server_.base()},
                                 {"ZORVANE_TEST_MODULE_KEY", author_.key_spec()}}});
    // Not fatal, since a function that returns a value cannot use ASSERT; the test goes on and its
    // later calls fail too.
    EXPECT_TRUE(app->wait_ready()) << app->stderr_text();
    // An empty base leaves the program without a catalog address, so there is no start-up request
    // to wait for.
    if (!base || !base->empty()) {
      // Waits at most 2000 times 10 ms, about 20 seconds. The rules must not be reset before this
      // request, or the start-up refresh could fetch a catalog that the test has published for
      // itself.
      for (int i = 0; i < 2000 && server_.requests_for("/zorvane/catalog.json").empty(); ++i)
        std::this_thread::sleep_for(10ms);
      EXPECT_EQ(server_.requests_for("/zorvane/catalog.json").size(), 1u);
    }
    server_.set_rules(R"({"routes": {}})");
    return app;
  }

  fs::path modules_dir() const { return home_.path() / "zorvane-home" / "modules"; }
  fs::path package_path(const TestModule& m) const {
    return server_.root() / "pkgs" / (m.id + "-" + m.version + ".zmod");
  }
  // Must be built from the same parts as package_path: the server answers this address with the
  // file stored there.
  std::string package_url(const TestModule& m) const {
    return server_.url("pkgs/" + m.id + "-" + m.version + ".zmod");
  }

  // Packs the module and announces it in the entry.
  CatalogEntry offer(const TestModule& m) {
    // Packed first, so that the entry is made from the finished file.
    author_.pack(m, package_path(m));
    return offered(m, package_url(m), package_path(m));
  }
  // Replaces the served catalog and its signature together. The running program does not see them
  // until the test calls modules_refresh.
  void publish(std::int64_t generated_at, const std::vector<CatalogEntry>& entries) {
    author_.publish(server_.root() / "zorvane", author_.catalog(generated_at, entries));
  }

  // For commands that must succeed. A refusal is recorded as a failure with the whole answer, and
  // a null value is returned so that the test can go on.
  JsonValue ok(HeadlessClient& app, const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = app.call(cmd, args);
    EXPECT_TRUE(r && r->find("ok")) << cmd << ": " << text_of(r);
    return r && r->find("ok") ? *r->find("ok") : JsonValue();
  }
  // Returns the whole error as text, so one comparison checks the code and its parameters. An
  // unexpected success gives a text that contains the answer and matches no expected error.
  std::string err(HeadlessClient& app, const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = app.call(cmd, args);
    return r && r->find("err") ? json_write(*r->find("err")) : "<not an error: " + text_of(r) + ">";
  }
  static JsonValue id_args(const std::string& id) {
    JsonValue a = JsonValue::object();
    a.set("id", id);
    return a;
  }
  static JsonValue job_args(std::int64_t id) {
    JsonValue a = JsonValue::object();
    a.set("id", id);
    return a;
  }
  // The job's final view, once it is in `state`.
  std::optional<JsonValue> job_in(HeadlessClient& app, std::int64_t id, const std::string& state) {
    // Both the id and the state must match, because updates of other jobs, and earlier states of
    // this one, arrive under the same event name.
    return app.wait_event("jobs:update", 60s, [&](const JsonValue& v) {
      return as_i64(v.find("id")) == id && v.find("state") && v.find("state")->as_string() == state;
    });
  }
  // Starts an install and waits for the job to end in `state`; its view.
  std::optional<JsonValue> install(HeadlessClient& app, const std::string& id, const std::string& state) {
    // The command answers with the job's id while the install goes on, so the result has to be
    // awaited through the job's events.
    const JsonValue job = ok(app, "module_install", id_args(id));
    return job_in(app, as_i64(&job), state);
  }
  // The pointer returned points into `view`, which must outlive it; null when there is no list or
  // no such module.
  static const JsonValue* entry_of(const JsonValue& view, const std::string& id) {
    const JsonValue* list = view.find("modules");
    if (!list || !list->is_array()) return nullptr;
    for (const auto& e : list->as_array())
      if (e.find("id") && e.find("id")->as_string() == id) return &e;
    return nullptr;
  }
  // The member as JSON text, so strings keep their quotes: a status reads "\"available\"". A
  // missing module, a missing member and a null member give three different texts.
  static std::string member(const JsonValue& view, const std::string& id, const std::string& name) {
    const JsonValue* e = entry_of(view, id);
    return e ? text_of(e->find(name)) : "<no entry " + id + ">";
  }
  // Asks for a module file as the page would, by a raw request line whose id ties the answer to
  // it. Without a method the member is left out of the request.
  SchemeAnswer scheme(HeadlessClient& app, const std::string& uri, const char* method = nullptr) {
    const long long id = app.next_id();
    JsonValue req = JsonValue::object();
    req.set("id", static_cast<std::int64_t>(id)).set("scheme", "zorvane-module").set("uri", uri);
    if (method) req.set("method", method);
    app.send_line(json_write(req));
    auto r = app.wait_id(id, 20s);
    SchemeAnswer a;
    if (!r) return a;
    a.status = as_i64(r->find("status"));
    a.headers = text_of(r->find("headers"));
    auto body = r->find("body") ? base64_decode(r->find("body")->as_string()) : std::nullopt;
    // A body that does not decode becomes a marker text, so it cannot pass for an empty body.
    a.body = body ? std::string(body->begin(), body->end()) : "<bad base64>";
    return a;
  }

  // Must be declared before server_, whose root is a folder inside it: members are built in this
  // order and destroyed in reverse, so the server is gone before its folder.
  zv::testing::TempDir home_;
  ModuleAuthor author_;
  LoopbackServer server_{home_.path() / "served"};
};

// The headers of a refusal, without a Content-Type. They are compared as text, so their order
// counts as well as their values.
constexpr const char* kNotFound = R"({"Cache-Control":"no-store","Access-Control-Allow-Origin":"*"})";
std::string served_as(const char* type) {
  return std::string(R"({"Cache-Control":"no-store","Access-Control-Allow-Origin":"*","Content-Type":")") +
         type + "\"}";
}

// With no catalog fetched, the list must equal the built-in one, entry by entry and in the same
// order. The second half starts the program without a catalog address, where a refresh is refused
// and the server sees no request at all.
TEST_F(ModuleSystem, BuiltInCatalogWhenNothingIsServed) {
  auto app = start();
  const JsonValue view = ok(*app, "modules_list");
  EXPECT_EQ(text_of(view.find("coreVersion")), R"("1.0.0")");
  EXPECT_EQ(as_i64(view.find("catalogGeneratedAt")), kBuiltinGeneratedAt);
  EXPECT_EQ(text_of(view.find("canRefresh")), "true");
  // The expected list is parsed from the built-in catalog itself, so modules can be added to it
  // without changing this loop, provided they have no package.
  const auto builtin = zmod::zmod_parse_catalog(zmod::zmod_builtin_catalog_json()).value();
  ASSERT_EQ(view.find("modules")->size(), builtin.modules.size());
  for (std::size_t i = 0; i < builtin.modules.size(); ++i) {
    const JsonValue& e = view.find("modules")->as_array()[i];
    SCOPED_TRACE(builtin.modules[i].id);
    EXPECT_EQ(e.find("id")->as_string(), builtin.modules[i].id);
    EXPECT_EQ(text_of(e.find("status")), R"("planned")");
    for (const char* none : {"version", "availableVersion", "availableSize", "blocked", "error", "jobId"})
      EXPECT_EQ(text_of(e.find(none)), "null") << none;
    EXPECT_EQ(text_of(e.find("permissions")), "[]");
    EXPECT_EQ(text_of(e.find("dependencies")), "{}");
  }
  // Two different refusals: this module is listed but has no package to install, while the next id
  // is not in the catalog at all.
  EXPECT_EQ(err(*app, "module_install", id_args("brindle-deck")),
            R"({"code":"modules.noPackage","params":{"id":"brindle-deck"}})");
  EXPECT_EQ(err(*app, "module_install", id_args("nowhere")),
            R"({"code":"modules.notFound","params":{"id":"nowhere"}})");
  // The start-up refresh asked once and gave up at the catalog: no signature was asked for.
  EXPECT_EQ(server_.requests_for("/zorvane/catalog.json").size(), 1u);
  EXPECT_TRUE(server_.requests_for("/zorvane/catalog.sig").empty());
  EXPECT_TRUE(app->events("modules:changed").empty());
  // Ends the first run before the second one opens the same home.
  app.reset();

  auto without = start("");
  EXPECT_EQ(text_of(ok(*without, "modules_list").find("canRefresh")), "false");
  EXPECT_EQ(err(*without, "modules_refresh"), R"({"code":"modules.noCatalogUrl","params":{}})");
  EXPECT_TRUE(server_.requests().empty());
}

// Follows one good refresh with two bad ones, and checks after them that the catalog in force, the
// stored pair of files and the number of change events are those of the good one.
TEST_F(ModuleSystem, RefreshPutsTheSignedCatalogInForce) {
  auto app = start();
  const TestModule demo = test_module("demo", "1.0.0", {{"index.js", "1"}}, "index.js");
  publish(kBuiltinGeneratedAt + 1000, {offer(demo)});
  const fs::path served = server_.root() / "zorvane";
  const JsonValue view = ok(*app, "modules_refresh");
  EXPECT_EQ(as_i64(view.find("catalogGeneratedAt")), kBuiltinGeneratedAt + 1000);
  EXPECT_EQ(member(view, "demo", "status"), R"("available")");
  EXPECT_EQ(member(view, "demo", "availableVersion"), R"("1.0.0")");
  EXPECT_TRUE(app->wait_event("modules:changed", 10s));
  const std::string good_json = read_bytes(served / "catalog.json");
  const std::string good_sig = read_bytes(served / "catalog.sig");
  // The stored copies must equal the served bytes exactly, since the signature is made over the
  // bytes and would not match a rewritten JSON.
  EXPECT_EQ(read_bytes(modules_dir() / "catalog.json"), good_json);
  EXPECT_EQ(read_bytes(modules_dir() / "catalog.sig"), good_sig);

  // An older catalog, then a changed byte: refused, and the files on disk stay those of the one in force.
  publish(kBuiltinGeneratedAt + 999, {offer(demo)});
  // This catalog is properly signed, so its age is the sole ground for the refusal: its time is
  // 999 past the built-in one, against 1000 for the catalog in force.
  EXPECT_EQ(err(*app, "modules_refresh"), R"({"code":"modules.catalogOutdated","params":{}})");
  std::string changed = good_json;
  // Turns "Catalogue demo" into "CXtalogue demo": the JSON stays valid and keeps its length, so
  // the signature is what must catch the change.
  changed[changed.find("Catalogue demo") + 1] = 'X';
  write_bytes(served / "catalog.json", changed);
  // The older catalog published above has replaced the signature too, so the good one is written
  // back to go with the changed text.
  write_bytes(served / "catalog.sig", good_sig);
  EXPECT_EQ(err(*app, "modules_refresh"),
            R"({"code":"modules.badSignature","params":{"detail":"zorvane-test"}})");
  EXPECT_EQ(read_bytes(modules_dir() / "catalog.json"), good_json);
  EXPECT_EQ(read_bytes(modules_dir() / "catalog.sig"), good_sig);
  // Still the one event of the good refresh: a refused refresh announces nothing.
  EXPECT_EQ(app->events("modules:changed").size(), 1u);
  EXPECT_EQ(as_i64(ok(*app, "modules_list").find("catalogGeneratedAt")), kBuiltinGeneratedAt + 1000);
}

// Follows one module through a cut download, the files served, an update, two rollbacks and damage
// on disk. The steps build on each other, so their order matters.
TEST_F(ModuleSystem, InstallServeUpdateAndRollBack) {
  auto app = start();
  // The names cover the cases of the scheme table: a capital extension, a name without a dot, a
  // subfolder, a space and an accent. The big file makes the package long enough to be cut at
  // 100,000 bytes. The table refers to these files by index, so they must keep their order.
  TestModule v1 = test_module("demo", "1.0.0",
                              {{"index.js", "export const v = '1.0.0';\n"},
                               {"logo.PNG", "\x89PNG-ish"},
                               {"js", "bare"},
                               {"data/big.bin", testing::pattern_bytes(300'000, 3)},
                               {"style.css", "a{}"},
                               {"a b.js", "export const spaced = 1;\n"},
                               {"é.css", "b{}"}},
                              "index.js");
  publish(kBuiltinGeneratedAt + 1, {offer(v1)});
  ASSERT_EQ(text_of(ok(*app, "modules_refresh").find("catalogGeneratedAt")),
            std::to_string(kBuiltinGeneratedAt + 1));

  // The package's first request is cut after 100,000 bytes; the job resumes it.
  const std::string pkg_path = "/pkgs/demo-1.0.0.zmod";
  server_.set_rules(std::string(R"({"routes": {")") + pkg_path +
                    R"(": [{"cutAfter": 100000, "times": 1}, {}]}})");
  const JsonValue job = ok(*app, "module_install", id_args("demo"));
  const std::int64_t job_id = as_i64(&job);
  ASSERT_TRUE(job_in(*app, job_id, "done")) << app->stderr_text();
  std::vector<std::string> ranges;
  for (const auto& r : server_.requests_for(pkg_path)) {
    const JsonValue* range = r.find("headers")->find("Range");
    ranges.push_back(range ? range->as_string() : "");
  }
  // The first request has no Range header. The cut leaves bytes 0 to 99,999 on disk, so the second
  // asks from byte 100,000 on and does not start again.
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=100000-"}));

  std::map<std::string, std::string> expected;
  for (const auto& f : v1.files) expected[f.path] = f.data;
  // The manifest and its signature are produced a second time here, so the author must give the
  // same bytes for the same module.
  expected["manifest.json"] = author_.manifest(v1);
  expected["manifest.sig"] = author_.sign(expected["manifest.json"]);
  // Compares the whole folder, so a file left over fails the test just as a missing or altered one
  // does.
  EXPECT_EQ(tree(modules_dir() / "demo" / "1.0.0"), expected);
  EXPECT_TRUE(tree(modules_dir() / ".downloads").empty());
  EXPECT_TRUE(tree(modules_dir() / ".staging").empty());
  JsonValue view = ok(*app, "modules_list");
  EXPECT_EQ(member(view, "demo", "status"), R"("installed")");
  EXPECT_EQ(member(view, "demo", "entry"), R"("index.js")");
  // The list keeps naming the job after it has ended.
  EXPECT_EQ(member(view, "demo", "jobId"), std::to_string(job_id));

  // The scheme: exact paths only, with the type by extension and the two fixed headers first.
  struct Served {
    const char* uri;
    std::int64_t status;
    std::string headers;
    std::string body;
  };
  // Extra slashes are accepted before the module's id but not after it, and manifest.json is on
  // disk yet not served. A name is decoded once: d%65mo becomes demo, while a%2520b.js becomes
  // a%20b.js, which no file is called. The type comes from the exact extension, so logo.PNG gets
  // the general one, and the file named just "js" counts as a script.
  const Served served[] = {
      {"zorvane-module://localhost/demo/index.js?v=1.0.0", 200, served_as("text/javascript"),
       v1.files[0].data},
      {"zorvane-module://localhost///demo/index.js", 200, served_as("text/javascript"), v1.files[0].data},
      {"zorvane-module://localhost/demo//index.js", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/Index.js", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/manifest.json", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/./index.js", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/logo.PNG", 200, served_as("application/octet-stream"),
       v1.files[1].data},
      {"zorvane-module://localhost/demo/js", 200, served_as("text/javascript"), "bare"},
      {"zorvane-module://localhost/demo/data/big.bin", 200, served_as("application/octet-stream"),
       v1.files[3].data},
      {"zorvane-module://localhost/other/index.js", 404, kNotFound, ""},
      // The page's addresses carry escapes: decoded once, and nothing decoded names a way out.
      {"zorvane-module://localhost/demo/a%20b.js", 200, served_as("text/javascript"), v1.files[5].data},
      {"zorvane-module://localhost/demo/%C3%A9.css", 200, served_as("text/css"), v1.files[6].data},
      {"zorvane-module://localhost/d%65mo/%c3%a9.css", 200, served_as("text/css"), v1.files[6].data},
      {"zorvane-module://localhost/demo/a%2520b.js", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/data/%2e%2e/index.js", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/%2E/index.js", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/index.js%00", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo/a%2", 404, kNotFound, ""},
      {"zorvane-module://localhost/demo%2Findex.js", 404, kNotFound, ""},
  };
  for (const Served& s : served) {
    SCOPED_TRACE(s.uri);
    // Only the path counts: every method gets the same answer.
    for (const char* method : {"GET", "POST", "HEAD"}) {
      // HEAD is held to the same body as GET, so the bytes are expected there too.
      const SchemeAnswer a = scheme(*app, s.uri, method);
      EXPECT_EQ(a.status, s.status) << method;
      EXPECT_EQ(a.headers, s.headers) << method;
      EXPECT_EQ(a.body, s.body) << method;
    }
  }

  // 1.1.0: an update with the previous version kept and an older folder pruned.
  TestModule v11 = v1;
  v11.version = "1.1.0";
  v11.files[0].data = "export const v = '1.1.0';\n";
  publish(kBuiltinGeneratedAt + 2, {offer(v11)});
  view = ok(*app, "modules_refresh");
  EXPECT_EQ(member(view, "demo", "status"), R"("updateAvailable")");
  // A planted version that is neither the current one nor the previous one. The install of 1.1.0
  // must remove it while 1.0.0 stays as the version to go back to.
  write_bytes(modules_dir() / "demo" / "0.9.0" / "index.js", "old");
  ASSERT_TRUE(install(*app, "demo", "done"));
  view = ok(*app, "modules_list");
  EXPECT_EQ(member(view, "demo", "version"), R"("1.1.0")");
  EXPECT_EQ(member(view, "demo", "previousVersion"), R"("1.0.0")");
  EXPECT_EQ(member(view, "demo", "status"), R"("installed")");
  EXPECT_FALSE(fs::exists(modules_dir() / "demo" / "0.9.0"));
  // The address names no version, so the same address now gives the file of 1.1.0.
  EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").body, v11.files[0].data);

  // Rollback and back again; nothing moves on disk.
  view = ok(*app, "module_rollback", id_args("demo"));
  // The two versions have changed places, which is why a second rollback leads back to 1.1.0.
  EXPECT_EQ(member(view, "demo", "version"), R"("1.0.0")");
  EXPECT_EQ(member(view, "demo", "previousVersion"), R"("1.1.0")");
  EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").body, v1.files[0].data);
  view = ok(*app, "module_rollback", id_args("demo"));
  EXPECT_EQ(member(view, "demo", "version"), R"("1.1.0")");
  EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").body, v11.files[0].data);
  EXPECT_TRUE(fs::exists(modules_dir() / "demo" / "1.0.0"));
  // A module that was never installed is reported as such by both commands, with its id.
  EXPECT_EQ(err(*app, "module_rollback", id_args("ghost")),
            R"({"code":"modules.notInstalled","params":{"id":"ghost"}})");
  EXPECT_EQ(err(*app, "module_uninstall", id_args("ghost")),
            R"({"code":"modules.notInstalled","params":{"id":"ghost"}})");

  // A file changed on disk is refused alone; a FIFO in a file's place is refused at once.
  const fs::path current = modules_dir() / "demo" / "1.1.0";
  // One byte longer than the installed file. The check is made per file, so index.js of the same
  // version must still be served.
  write_bytes(current / "style.css", "a{}x");
  EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/style.css").status, 404);
  EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").status, 200);
  // mkfifo fails on a path that exists, so the real file has to go first.
  fs::remove(current / "js");
  ASSERT_EQ(::mkfifo((current / "js").c_str(), 0644), 0);
  // Opening a FIFO that has no writer normally blocks. scheme gives up after 20 seconds with
  // status 0, so a 404 shows that the program did answer; the last check shows that it goes on
  // serving.
  const SchemeAnswer fifo = scheme(*app, "zorvane-module://localhost/demo/js");
  EXPECT_EQ(fifo.status, 404);
  EXPECT_EQ(fifo.headers, kNotFound);
  EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/logo.PNG").status, 200);
}

// Covers the two moments at which an install can be turned down: before a job exists, for a module
// that does not fit, and inside the job, for a package that is not what the catalog says.
TEST_F(ModuleSystem, RefusalsAndFailedInstallsLeaveNothing) {
  auto app = start();
  // The package holds 2.0.1 while the catalog entry announces 2.0.0. The entry is made from this
  // very file, so the digest agrees and the install gets as far as comparing the contents.
  TestModule mismatch = test_module("demo2", "2.0.1", {{"a.js", "1"}});
  author_.pack(mismatch, server_.root() / "pkgs" / "demo2.zmod");
  CatalogEntry demo2 = offered(test_module("demo2", "2.0.0", {}), server_.url("pkgs/demo2.zmod"),
                               server_.root() / "pkgs" / "demo2.zmod");
  CatalogEntry badsum = offer(test_module("badsum", "1.0.0", {{"a.js", "1"}}));
  // Has the form of a SHA-256 digest, 64 hexadecimal digits, but is not that of the package.
  badsum.sha256 = std::string(64, 'a');
  TestModule needy = test_module("needy", "1.0.0", {{"a.js", "1"}});
  needy.dependencies = {{"helper", "^1.0"}};
  TestModule winonly = test_module("winonly", "1.0.0", {{"a.js", "1"}});
  winonly.platforms = {"windows-x86_64"};
  TestModule future = test_module("future", "1.0.0", {{"a.js", "1"}});
  future.min_core_version = "2.0.0";
  publish(kBuiltinGeneratedAt + 1, {demo2, badsum, offer(needy), offer(winonly), offer(future)});
  const JsonValue view = ok(*app, "modules_refresh");
  // A blocked module keeps the status "available"; the reason is carried by `blocked` alone.
  EXPECT_EQ(member(view, "future", "blocked"),
            R"({"code":"modules.coreTooOld","params":{"version":"2.0.0"}})");
  EXPECT_EQ(member(view, "future", "status"), R"("available")");
  EXPECT_EQ(member(view, "needy", "blocked"),
            R"({"code":"modules.missingDependency","params":{"dependency":"helper","requirement":"^1.0"}})");

  // Refused before any job.
  const std::size_t jobs_before = ok(*app, "jobs_list").size();
  EXPECT_EQ(err(*app, "module_install", id_args("needy")),
            R"({"code":"modules.missingDependency","params":{"dependency":"helper","requirement":"^1.0"}})");
  EXPECT_EQ(err(*app, "module_install", id_args("winonly")),
            R"({"code":"modules.unsupportedPlatform","params":{}})");
  EXPECT_EQ(err(*app, "module_install", id_args("future")),
            R"({"code":"modules.coreTooOld","params":{"version":"2.0.0"}})");
  // The unchanged count shows that none of the three refusals created a job, not even a failed
  // one.
  EXPECT_EQ(ok(*app, "jobs_list").size(), jobs_before);
  EXPECT_TRUE(server_.requests_for("/pkgs/needy-1.0.0.zmod").empty());

  // Jobs that fail: a wrong digest, a package that is not the one announced.
  auto failed = install(*app, "badsum", "failed");
  // Must be fatal, since the next line reads through the optional.
  ASSERT_TRUE(failed);
  EXPECT_EQ(text_of(failed->find("error")), R"({"code":"modules.checksumMismatch","params":{}})");
  failed = install(*app, "demo2", "failed");
  ASSERT_TRUE(failed);
  // The detail names what the package contains, 2.0.1, not the version that was announced.
  EXPECT_EQ(text_of(failed->find("error")),
            R"({"code":"modules.packageMismatch","params":{"detail":"demo2 2.0.1"}})");
  // A download that proved wrong is deleted, since resuming it could never give a good package.
  // The next test shows the opposite for a cancelled one, which is kept.
  EXPECT_TRUE(tree(modules_dir() / ".downloads").empty());
  EXPECT_TRUE(tree(modules_dir() / ".staging").empty());
  EXPECT_FALSE(fs::exists(modules_dir() / "demo2"));
  EXPECT_EQ(member(ok(*app, "modules_list"), "demo2", "version"), "null");
}

// One module gets two jobs: a failed one, kept for job_retry, and a slow one that is paused. While
// the second has not ended, every command that would change the module must answer "modules.busy".
TEST_F(ModuleSystem, AnInstallNotEndedHoldsEveryChangeOfItsModuleBack) {
  auto app = start();
  // Large enough that the slowed download is still under way when the pause arrives.
  const TestModule slow =
      test_module("slow", "1.0.0", {{"a.js", "1"}, {"big.bin", testing::pattern_bytes(400'000, 9)}});
  publish(kBuiltinGeneratedAt + 1, {offer(slow)});
  ok(*app, "modules_refresh");
  const std::string pkg = "/pkgs/slow-1.0.0.zmod";

  // A first attempt fails (nothing served), so that there is a job to retry.
  server_.set_rules(std::string(R"({"routes": {")") + pkg + R"(": {"status": 503}}})");
  auto first = install(*app, "slow", "failed");
  ASSERT_TRUE(first);
  EXPECT_EQ(text_of(first->find("error")), R"({"code":"modules.downloadFailed","params":{"status":"503"}})");

  // The second one trickles in and is paused.
  server_.set_rules(std::string(R"({"routes": {")") + pkg + R"(": {"rate": 20000}}})");
  const JsonValue second = ok(*app, "module_install", id_args("slow"));
  const std::int64_t id = as_i64(&second);
  ASSERT_TRUE(job_in(*app, id, "running"));
  // Waits until some bytes have arrived, not just until the job runs: the later steps need a
  // partial file that is not empty.
  ASSERT_TRUE(app->wait_event("jobs:update", 30s, [&](const JsonValue& v) {
    const JsonValue* p = v.find("progress");
    return as_i64(v.find("id")) == id && text_of(v.find("step")) == R"("modules.downloading")" && p &&
           p->is_number() && p->as_double() > 0;
  }));
  ok(*app, "job_pause", job_args(id));
  // The pause takes effect in the job's own time, so the state is awaited before the refusals are
  // tried.
  ASSERT_TRUE(job_in(*app, id, "paused"));
  const std::string busy = R"({"code":"modules.busy","params":{}})";
  EXPECT_EQ(err(*app, "module_install", id_args("slow")), busy);
  EXPECT_EQ(err(*app, "module_rollback", id_args("slow")), busy);
  EXPECT_EQ(err(*app, "module_uninstall", id_args("slow")), busy);
  // Retrying the failed job counts as an install of the same module, so the paused one holds it
  // back as well.
  EXPECT_EQ(err(*app, "job_retry", job_args(as_i64(first->find("id")))), busy);
  // The list names the paused job, not the one that failed before it.
  EXPECT_EQ(member(ok(*app, "modules_list"), "slow", "jobId"), std::to_string(id));

  // Cancelled, the partial download stays for the next attempt, which resumes it.
  ok(*app, "job_cancel", job_args(id));
  ASSERT_TRUE(job_in(*app, id, "cancelled"));
  const fs::path partial = modules_dir() / ".downloads" / "slow-1.0.0.zmod";
  ASSERT_TRUE(fs::exists(partial));
  // Measured after the job has reported its end, so the size is the one that the next attempt
  // finds.
  const auto held = fs::file_size(partial);
  EXPECT_GT(held, 0u);
  server_.set_rules(R"({"routes": {}})");
  server_.clear_requests();
  // Retries the first job, not the cancelled one, and still picks up the partial file, which is
  // named after the module and version rather than the job.
  const JsonValue retried = ok(*app, "job_retry", job_args(as_i64(first->find("id"))));
  ASSERT_TRUE(job_in(*app, as_i64(&retried), "done"));
  const auto requests = server_.requests_for(pkg);
  ASSERT_EQ(requests.size(), 1u);
  // The single request starts where the file stopped: with 40,000 bytes held it would read
  // "bytes=40000-". The extra quotes come from text_of, which writes JSON.
  EXPECT_EQ(text_of(requests[0].find("headers")->find("Range")), "\"bytes=" + std::to_string(held) + "-\"");
  EXPECT_EQ(member(ok(*app, "modules_list"), "slow", "version"), R"("1.0.0")");
}

// Checks that the version of a module cannot change to one that an installed dependant does not
// accept, whether by going back or by updating, and that removing the dependant lifts both
// refusals.
TEST_F(ModuleSystem, RollbackAndUpdateKeepWhatAnInstalledDependantNeeds) {
  auto app = start();
  const TestModule v1 = test_module("demo", "1.0.0", {{"index.js", "1"}}, "index.js");
  const TestModule v12 = test_module("demo", "1.2.0", {{"index.js", "12"}}, "index.js");
  TestModule dep = test_module("dep", "1.0.0", {{"a.js", "1"}});
  dep.dependencies = {{"demo", "^1.2"}};
  // Published alone first, so that 1.2.0 arrives as an update and 1.0.0 is kept as the version to
  // roll back to.
  publish(kBuiltinGeneratedAt + 1, {offer(v1)});
  ok(*app, "modules_refresh");
  ASSERT_TRUE(install(*app, "demo", "done"));
  publish(kBuiltinGeneratedAt + 2, {offer(v12), offer(dep)});
  ok(*app, "modules_refresh");
  ASSERT_TRUE(install(*app, "demo", "done"));
  // Comes after the update of demo, because dep needs ^1.2 and 1.0.0 does not meet it.
  ASSERT_TRUE(install(*app, "dep", "done"));

  // Back to 1.0.0 would leave dep without the ^1.2 it was installed against: refused as an uninstall is.
  const std::string required = R"({"code":"modules.requiredBy","params":{"module":"dep"}})";
  EXPECT_EQ(err(*app, "module_rollback", id_args("demo")), required);
  JsonValue view = ok(*app, "modules_list");
  // The refused rollback must leave the current and the previous version where they were.
  EXPECT_EQ(member(view, "demo", "version"), R"("1.2.0")");
  EXPECT_EQ(member(view, "demo", "previousVersion"), R"("1.0.0")");
  EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").body, "12");

  // An update to 2.0.0 likewise: the list shows it blocked, and the install is refused before any job.
  const TestModule v2 = test_module("demo", "2.0.0", {{"index.js", "2"}}, "index.js");
  publish(kBuiltinGeneratedAt + 3, {offer(v2), offer(dep)});
  view = ok(*app, "modules_refresh");
  // The offer still counts as an update; `blocked` tells why it cannot be installed. ^1.2 accepts
  // 1.2.0 up to but not including 2.0.0.
  EXPECT_EQ(member(view, "demo", "status"), R"("updateAvailable")");
  EXPECT_EQ(member(view, "demo", "blocked"), required);
  const std::size_t jobs_before = ok(*app, "jobs_list").size();
  EXPECT_EQ(err(*app, "module_install", id_args("demo")), required);
  EXPECT_EQ(ok(*app, "jobs_list").size(), jobs_before);
  // The refusal comes before any request for the package.
  EXPECT_TRUE(server_.requests_for("/pkgs/demo-2.0.0.zmod").empty());

  // Without the dependant both go through.
  ok(*app, "module_uninstall", id_args("dep"));
  // With dep gone, 1.0.0 can be current again, and the next install goes from there straight to
  // 2.0.0.
  EXPECT_EQ(member(ok(*app, "module_rollback", id_args("demo")), "demo", "version"), R"("1.0.0")");
  ASSERT_TRUE(install(*app, "demo", "done"));
  EXPECT_EQ(member(ok(*app, "modules_list"), "demo", "version"), R"("2.0.0")");
}

// Runs the program three times over one home and changes the files between the runs, to show what
// a start clears away, what an uninstall removes and what a changed manifest leads to.
TEST_F(ModuleSystem, RestartReverifiesAndUninstallRemovesOnlyItsOwn) {
  const TestModule demo = test_module("demo", "1.2.0", {{"index.js", "1"}}, "index.js");
  TestModule dep = test_module("dep", "1.0.0", {{"a.js", "1"}});
  dep.dependencies = {{"demo", "^1.2"}};
  {
    // Owned by this block, so the program has ended before the files and the database are touched
    // below.
    auto app = start();
    publish(kBuiltinGeneratedAt + 1, {offer(demo), offer(dep)});
    ok(*app, "modules_refresh");
    ASSERT_TRUE(install(*app, "demo", "done"));
    ASSERT_TRUE(install(*app, "dep", "done"));
    // After a single install there is no earlier version to go back to.
    EXPECT_EQ(err(*app, "module_rollback", id_args("dep")), R"({"code":"modules.noPrevious","params":{}})");
  }
  // While it is stopped: stray folders, a download to keep, another module's download, data of demo.
  write_bytes(modules_dir() / "junk" / "x.js", "x");
  write_bytes(modules_dir() / ".staging" / "demo-9.9.9-1" / "x.js", "x");
  write_bytes(modules_dir() / ".downloads" / "keep.zmod", "k");
  write_bytes(modules_dir() / ".downloads" / "demo-1.2.0.zmod", "d");
  // Its name begins with "demo-" too, but what follows, "extra-2.0.0", is no version, so it
  // belongs to another module and must survive the uninstall of demo.
  write_bytes(modules_dir() / ".downloads" / "demo-extra-2.0.0.zmod", "e");
  {
    // Opened directly while the program is stopped, and closed at the end of the block before the
    // next start opens it.
    auto store = open_database(home_.path() / "zorvane-home" / "zorvane.db");
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(db_module_data_put(*store.value(), "demo", "réglage", std::string("42")).ok());
  }
  {
    auto app = start();
    // The start removes a folder that belongs to no installed module, and the whole staging
    // folder, but leaves the downloads, which a later attempt can resume.
    EXPECT_FALSE(fs::exists(modules_dir() / "junk"));
    EXPECT_FALSE(fs::exists(modules_dir() / ".staging"));
    EXPECT_TRUE(fs::exists(modules_dir() / ".downloads" / "keep.zmod"));
    EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").status, 200);
    EXPECT_EQ(member(ok(*app, "modules_list"), "demo", "status"), R"("installed")");

    EXPECT_EQ(err(*app, "module_uninstall", id_args("demo")),
              R"({"code":"modules.requiredBy","params":{"module":"dep"}})");
    // The dependant goes first; until then the uninstall of demo is refused.
    ok(*app, "module_uninstall", id_args("dep"));
    const JsonValue view = ok(*app, "module_uninstall", id_args("demo"));
    EXPECT_EQ(member(view, "demo", "version"), "null");
    // Still offered although the start-up refresh got a 404: the catalog in force was read back
    // from the modules folder.
    EXPECT_EQ(member(view, "demo", "status"), R"("available")");
    EXPECT_FALSE(fs::exists(modules_dir() / "demo"));
    EXPECT_FALSE(fs::exists(modules_dir() / ".downloads" / "demo-1.2.0.zmod"));
    EXPECT_TRUE(fs::exists(modules_dir() / ".downloads" / "demo-extra-2.0.0.zmod"));
    EXPECT_TRUE(fs::exists(modules_dir() / ".downloads" / "keep.zmod"));
    EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").status, 404);
    ASSERT_TRUE(install(*app, "demo", "done"));
  }
  {
    auto store = open_database(home_.path() / "zorvane-home" / "zorvane.db");
    ASSERT_TRUE(store.ok());
    // The module's data have outlived both its uninstall and the new install.
    EXPECT_EQ(db_module_data_get(*store.value(), "demo", "réglage").value(),
              std::optional<std::string>("42"));
  }
  // One byte of the installed manifest changed: broken at the next start, and nothing of it is served.
  const fs::path manifest = modules_dir() / "demo" / "1.2.0" / "manifest.json";
  std::string bytes = read_bytes(manifest);
  // Turns "Module demo" into "Module Demo": position 7 is the first letter after the space. The
  // manifest stays valid JSON of the same length, so what fails is its signature.
  bytes[bytes.find("Module demo") + 7] = 'D';
  write_bytes(manifest, bytes);
  auto app = start();
  const JsonValue view = ok(*app, "modules_list");
  EXPECT_EQ(member(view, "demo", "status"), R"("broken")");
  EXPECT_EQ(member(view, "demo", "error"),
            R"({"code":"modules.badSignature","params":{"detail":"zorvane-test"}})");
  // The version is still shown, since it does not come from the manifest that was refused.
  EXPECT_EQ(member(view, "demo", "version"), R"("1.2.0")");
  EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").status, 404);
}

// The stored catalog, its signature and an installed module's manifest, each replaced while the program is
// stopped by a FIFO no one writes to (which held the start-up for ever) or by a link to /dev/zero (read
// until the memory ran out): the program starts, the catalog read is the built-in one and the module is
// broken, nothing of it served; the real files put back, both are in force again.
TEST_F(ModuleSystem, AFifoOrADeviceAtTheStoredCatalogOrAManifestIsRefusedAtStart) {
  const TestModule demo = test_module("demo", "1.0.0", {{"index.js", "1"}}, "index.js");
  {
    auto app = start();
    publish(kBuiltinGeneratedAt + 1, {offer(demo)});
    ok(*app, "modules_refresh");
    ASSERT_TRUE(install(*app, "demo", "done"));
  }
  const fs::path places[] = {modules_dir() / "catalog.json", modules_dir() / "catalog.sig",
                             modules_dir() / "demo" / "1.0.0" / "manifest.json"};
  std::map<fs::path, std::string> real;
  // Read before anything is planted, so that the loop and the last part can put the real bytes
  // back.
  for (const fs::path& p : places) real[p] = read_bytes(p);
  for (const zv::testing::PlantedFile& plant : zv::testing::kPlantedFiles) {
    for (const fs::path& planted : places) {
      SCOPED_TRACE(std::string(plant.what) + " at " + planted.filename().string());
      // Restores all three files in each round, so that the one planted next is the single thing
      // wrong.
      for (const fs::path& p : places) {
        fs::remove(p);  // never written through what the last round planted
        write_bytes(p, real[p]);
      }
      fs::remove(planted);
      ASSERT_TRUE(plant.make(planted)) << planted;
      const bool manifest = planted.filename() == "manifest.json";
      auto app = start("");  // no refresh: what is in force is what was read from the folder
      // The limit turns a program that hangs on the planted file into a failed test.
      const auto listed = app->call("modules_list", JsonValue::object(), 10s);
      ASSERT_TRUE(listed && listed->find("ok")) << text_of(listed);
      const JsonValue& view = *listed->find("ok");
      // A bad signature file counts as much as a bad catalog: in both cases the built-in catalog
      // takes over. A bad manifest leaves the stored catalog in force.
      EXPECT_EQ(as_i64(view.find("catalogGeneratedAt")),
                manifest ? kBuiltinGeneratedAt + 1 : kBuiltinGeneratedAt);
      if (manifest) {
        EXPECT_EQ(member(view, "demo", "status"), R"("broken")");
        EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").status, 404);
      } else {
        // The installed module is verified by its own manifest, so it is served even when the
        // stored catalog is refused.
        EXPECT_EQ(scheme(*app, "zorvane-module://localhost/demo/index.js").status, 200);
      }
      // Waits for an orderly end, since the next round changes files in the same home.
      EXPECT_EQ(app->close_and_wait(), 0) << app->stderr_text();
    }
  }
  for (const fs::path& p : places) {
    // The plant of the last round has to go first, or the write would go into it and not into a
    // new file.
    fs::remove(p);
    write_bytes(p, real[p]);
  }
  auto app = start("");
  const JsonValue view = ok(*app, "modules_list");
  EXPECT_EQ(as_i64(view.find("catalogGeneratedAt")), kBuiltinGeneratedAt + 1);
  EXPECT_EQ(member(view, "demo", "status"), R"("installed")");
}

}  // namespace
}  // namespace zv::modules
