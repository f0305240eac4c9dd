// Self-update through the real program: the endpoint rule, the check against a loopback server, the
// download job and its verification, and the install of a stand-in installer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "app/src/update/tests/update_signing.h"
#include "testing/loopback_server.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessClient;
using testing::num;
using testing::obj;
namespace fs = std::filesystem;

// Gives the failure messages something to print when the program did not answer at all.
std::string view_text(const std::optional<JsonValue>& r) {
  return r ? json_write(*r) : "no answer";
}

class UpdateHeadless : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a server that did not start.
  void SetUp() override { ASSERT_TRUE(server.ok()); }

  // A program whose endpoint is `url`, or none (the variable unset).
  std::unique_ptr<HeadlessClient> start(std::optional<std::string> url,
                                        std::map<std::string, std::string> env = {}) {
    // Without a url the variable is left out of the map, which differs from setting it to an empty
    // text; the empty text is one of the refused endpoints tested below.
    if (url) env["ZORVANE_UPDATE_URL"] = *url;
    auto app = std::make_unique<HeadlessClient>(HeadlessClient::Options{ZV_PROGRAM, {}, env});
    EXPECT_TRUE(app->wait_ready()) << app->stderr_text();
    return app;
  }

  // latest.json offering `version`, its package at /pkg signed for `signed_for`.
  void publish(const std::vector<std::uint8_t>& package, const std::string& version,
               const std::string& signed_for, const std::string& notes = "n") {
    // The package must be on disk before sign_file runs, since the signature is made from that
    // file. `version` goes into the manifest and `signed_for` into the signature's comment, so a
    // test can make the two disagree.
    update::testing::write_bytes(server.root() / "pkg", package);
    const std::string sig =
        update::testing::sign_file(server.root() / "pkg", "timestamp:1\tversion:" + signed_for);
    ASSERT_FALSE(sig.empty());
    std::ofstream(server.root() / "latest.json")
        << R"({"version":")" << version << R"(","notes":")" << notes
        << R"(","platforms":{"linux-x86_64":{"url":")" << server.url("pkg") << R"(","signature":")" << sig
        << R"("}}})";
  }

  // The job's final view.
  JsonValue wait_end(HeadlessClient& app, std::int64_t id) {
    // The event stream carries the views of each update job, so the id is compared too; queued and
    // running views are passed over until one of the three final states arrives.
    auto end = app.wait_event("jobs:update", 60s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return num(*v.find("id")) == id && (s == "done" || s == "failed" || s == "cancelled");
    });
    EXPECT_TRUE(end) << app.stderr_text();
    return end ? *end : JsonValue();
  }

  // Empty when the view holds no error object, so a job that succeeded by mistake shows up as a
  // plain mismatch with the expected code.
  std::string error_code(const JsonValue& view) {
    const JsonValue* e = view.find("error");
    return e && e->is_object() ? e->find("code")->as_string() : "";
  }

  // The process id keeps test processes running side by side out of each other's folders. This
  // member must stay above `server`, which is built from it: members are initialised in the order
  // they are declared.
  fs::path served = fs::temp_directory_path() / ("zv-update-srv-" + std::to_string(::getpid()));
  zv::testing::LoopbackServer server{served};
  // Starts with the four ELF magic bytes, followed by a few more; enough for a package that is
  // downloaded and verified but not run.
  std::vector<std::uint8_t> elf{0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 1, 2, 3};
};

TEST_F(UpdateHeadless, RefusedEndpointsAreNotConfiguredAndAskNothing) {
  for (const std::string url :
       {std::string("HTTPS://x"), std::string(""), std::string("http://example.com/x"),
        std::string("http://127.0.0.1"), server.url("latest.json").replace(7, 9, "127.0.0.10"),
        "http://127.0.0.1:" + std::to_string(server.port()) + "@example.com/"}) {
    auto app = start(url);
    const auto r = app->call("update_check");
    ASSERT_TRUE(r && r->find("ok")) << url << ": " << view_text(r);
    // A refused endpoint is an ordinary answer with "configured" false, not an error.
    EXPECT_EQ(json_write(*r->find("ok")),
              R"({"configured":false,"current":"1.0.0","available":null,"notes":null,"ready":null})")
        << url;
    // A download job finds no release.
    const auto id = app->call("update_download");
    // The command still hands out a job id; the refusal shows only in the job's final view.
    ASSERT_TRUE(id && id->find("ok"));
    EXPECT_EQ(error_code(wait_end(*app, num(*id->find("ok")))), "update.none");
    EXPECT_EQ(app->close_and_wait(), 0);
  }
  // Checked after the whole loop, so it covers the checks and the download jobs of all the
  // addresses, two of which carry this server's own port.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateHeadless, TheCheckReadsTheManifest) {
  auto app = start(server.url("latest.json"));
  // The manifest may appear after the program has started, because it is fetched when update_check
  // is called. 1.0.1 is above the running 1.0.0, so it is offered.
  publish(elf, "1.0.1", "1.0.1");
  auto r = app->call("update_check");
  EXPECT_EQ(
      view_text(r),
      R"({"id":1,"ok":{"configured":true,"current":"1.0.0","available":"1.0.1","notes":"n","ready":null}})");
  const auto asked = server.requests_for("/latest.json");
  // One check makes exactly one request for the manifest.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].find("headers")->find("Accept")->as_string(), "application/json");

  // An answer of 204 means there is no release: the check succeeds and "available" is null,
  // although latest.json still offers 1.0.1 on disk.
  server.set_rules(R"({"routes":{"/latest.json":{"status":204}}})");
  r = app->call("update_check");
  ASSERT_TRUE(r && r->find("ok")) << view_text(r);
  EXPECT_TRUE(r->find("ok")->find("available")->is_null());

  // Unlike 204, a 404 is a failure of the check and comes back under "err".
  server.set_rules(R"({"routes":{"/latest.json":{"status":404}}})");
  r = app->call("update_check");
  ASSERT_TRUE(r && r->find("err")) << view_text(r);
  EXPECT_EQ(
      json_write(*r->find("err")),
      R"({"code":"update.failed","params":{"detail":"Could not fetch a valid release JSON from the remote"}})");
  EXPECT_EQ(app->close_and_wait(), 0);
}

TEST_F(UpdateHeadless, TheJobDownloadsVerifiesAndHoldsThePackage) {
  auto app = start(server.url("latest.json"));
  std::vector<std::uint8_t> big(3 << 20, 0x5a);
  std::copy(elf.begin(), elf.end(), big.begin());
  // The manifest says 1.0.1 and the signature v1.0.1. The job must still end done, so a leading
  // "v" is no mismatch.
  publish(big, "1.0.1", "v1.0.1");
  // Slow enough for a second request to arrive while the first job runs.
  server.set_rules(R"({"routes":{"/pkg":{"rate":2000000}}})");
  const auto first = app->call("update_download");
  const auto second = app->call("update_download");
  ASSERT_TRUE(first && first->find("ok") && second && second->find("ok"));
  const std::int64_t id = num(*first->find("ok"));
  // The second request joins the job already running instead of starting another download.
  EXPECT_EQ(num(*second->find("ok")), id);
  const JsonValue end = wait_end(*app, id);
  EXPECT_EQ(end.find("state")->as_string(), "done") << json_write(end);
  EXPECT_EQ(json_write(*end.find("progress")), "1.0") << json_write(end);
  double last = 0.0;
  for (const auto& v : app->events("jobs:update")) {
    // Only this job's unfinished views with a numeric progress count; the done view carries 1.0
    // and would break the limit below.
    if (num(*v.find("id")) != id || v.find("state")->as_string() == "done" ||
        !v.find("progress")->is_number())
      continue;
    // The last report, at "update.ready", is 1 while the job still runs.
    if (v.find("step")->is_string() && v.find("step")->as_string() == "update.ready") continue;
    // While the download runs, progress may repeat but not fall, and stays at 0.99 or less, so
    // that 1 is kept for a package that is ready.
    const double p = v.find("progress")->as_double();
    EXPECT_GE(p, last);
    EXPECT_LE(p, 0.99);
    last = p;
  }
  const auto log = app->call("job_log", obj({{"id", JsonValue(id)}}));
  ASSERT_TRUE(log && log->find("ok") && log->find("ok")->is_array()) << view_text(log);
  std::string codes;
  for (const auto& e : log->find("ok")->as_array()) codes += e.find("code")->as_string() + " ";
  // The codes are joined with single spaces, so this text is found only when "update.verified"
  // comes directly after "update.found", with no other entry between them.
  EXPECT_NE(codes.find("update.found update.verified"), std::string::npos) << codes;
  const auto view = app->call("update_check");
  EXPECT_EQ(view->find("ok")->find("ready")->as_string(), "1.0.1");
  EXPECT_EQ(app->close_and_wait(), 0);
}

// The package goes to a file of the update folder as it arrives, hashed on the way: the program's memory
// never holds it (it used to hold up to 1 GiB). The file stays while the package is held, and what is
// there goes at the next start.
TEST_F(UpdateHeadless, TheHeldPackageWaitsOnDiskNotInMemory) {
  auto app = start(server.url("latest.json"));
  // 96 MiB, three times the growth allowed below, so a program that kept the package in memory
  // could not pass.
  std::vector<std::uint8_t> big(96u << 20, 0x5a);
  std::copy(elf.begin(), elf.end(), big.begin());
  publish(big, "1.0.1", "1.0.1");
  // Taken once the program is ready and before the download, as the base for the limit.
  const std::int64_t before_kb = app->status_kb("VmRSS");
  ASSERT_GT(before_kb, 0);
  const auto id = app->call("update_download");
  ASSERT_TRUE(id && id->find("ok")) << view_text(id);
  const JsonValue end = wait_end(*app, num(*id->find("ok")));
  ASSERT_EQ(end.find("state")->as_string(), "done") << json_write(end);
  // VmHWM is the peak resident size, so a short spike counts even if the memory was given back
  // before this line. The margin is 32 << 10 = 32768 kB, or 32 MiB, against the package's 98304
  // kB.
  EXPECT_LT(app->status_kb("VmHWM"), before_kb + (32 << 10)) << "kB at most, before: " << before_kb;
  const fs::path folder = app->data_root() / "update";
  std::vector<fs::path> held;
  for (const auto& e : fs::directory_iterator(folder)) held.push_back(e.path());
  // Exactly one file while the package is held, and the complete one: its size is compared next.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(fs::file_size(held[0]), big.size());
  EXPECT_EQ(app->close_and_wait(), 0);

  // A package left by a run that ended (or was killed) is no update of the next one.
  std::ofstream(folder / "package.killed") << "half";
  // Started on the first run's home, so that it meets the same update folder with the planted file
  // in it.
  HeadlessClient again(
      HeadlessClient::Options{ZV_PROGRAM, app->home(), {{"ZORVANE_UPDATE_URL", server.url("latest.json")}}});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  // Both outcomes are right: clearing removes the folder as well, and it comes back only when a
  // download needs it.
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
  EXPECT_TRUE(again.call("update_check")->find("ok")->find("ready")->is_null());
  EXPECT_EQ(again.close_and_wait(), 0);
}

TEST_F(UpdateHeadless, APackageThatDoesNotVerifyFailsTheJob) {
  auto app = start(server.url("latest.json"));
  struct Case {
    const char* what;
    std::function<void()> publish;
  };
  const Case cases[] = {
      {"flipped byte",
       [&] {
         // The signature is made for the good bytes, then the served file is replaced by one of
         // the same length whose last byte is 3 ^ 1 = 2. Only the signature check can tell them
         // apart.
         publish(elf, "1.0.1", "1.0.1");
         auto bad = elf;
         bad.back() ^= 1;
         update::testing::write_bytes(server.root() / "pkg", bad);
       }},
      {"signed for another version", [&] { publish(elf, "1.0.2", "1.0.1"); }},
  };
  // Both cases run in the same program, so the second also shows that a failed job does not stand
  // in the way of a new one.
  for (const auto& c : cases) {
    c.publish();
    const auto id = app->call("update_download");
    ASSERT_TRUE(id && id->find("ok"));
    const JsonValue end = wait_end(*app, num(*id->find("ok")));
    EXPECT_EQ(error_code(end), "update.failed") << c.what << json_write(end);
    // A failed update job cannot be retried by its id; a new update_download is the way to try
    // again.
    const auto retry = app->call("job_retry", obj({{"id", *id->find("ok")}}));
    EXPECT_NE(view_text(retry).find("jobs.notRetryable"), std::string::npos) << view_text(retry);
  }
  // Neither failed package may be left as ready to install.
  EXPECT_TRUE(app->call("update_check")->find("ok")->find("ready")->is_null());
  EXPECT_EQ(app->close_and_wait(), 0);
}

// A package that stalls (a few bytes, then nothing for an hour) is no reason to ignore a cancel: the job
// ends cancelled within seconds, and the next download is a new job.
TEST_F(UpdateHeadless, ACancelEndsTheDownloadWhileTheServerSendsNothing) {
  auto app = start(server.url("latest.json"));
  publish(elf, "1.0.1", "1.0.1");
  // Sends 4 of the 11 bytes and then holds the connection open, so the job is caught waiting in
  // the middle of the package.
  server.set_rules(R"({"routes":{"/pkg":{"stallAfter":4}}})");
  const auto id = app->call("update_download");
  ASSERT_TRUE(id && id->find("ok")) << view_text(id);
  const std::int64_t job = num(*id->find("ok"));
  const auto asked_at = std::chrono::steady_clock::now() + 20s;
  // The cancel must come after the package was asked for, or it would only test a job that had not
  // reached the download. The wait gives up after 20 s.
  while (server.requests_for("/pkg").empty() && std::chrono::steady_clock::now() < asked_at)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(server.requests_for("/pkg").empty()) << "the package was never asked for";
  std::this_thread::sleep_for(300ms);  // the first bytes are in, the rest never comes

  const auto cancel = app->call("job_cancel", obj({{"id", JsonValue(job)}}));
  ASSERT_TRUE(cancel && cancel->find("ok")) << view_text(cancel);
  // Accepts any state that is neither queued nor running, so a job that ends the wrong way is
  // reported at once by the state check instead of as a timeout.
  const auto end = app->wait_event("jobs:update", 10s, [job](const JsonValue& v) {
    const std::string s = v.find("state")->as_string();
    return num(*v.find("id")) == job && s != "queued" && s != "running";
  });
  ASSERT_TRUE(end) << "the job still runs 10 s after its cancel";
  EXPECT_EQ(end->find("state")->as_string(), "cancelled") << json_write(*end);
  const auto next = app->call("update_download");
  ASSERT_TRUE(next && next->find("ok")) << view_text(next);
  // A new id shows that the cancelled job was let go; had it still counted as running, the request
  // would have joined it.
  EXPECT_NE(num(*next->find("ok")), job);
  EXPECT_TRUE(app->call("update_check")->find("ok")->find("ready")->is_null());
  EXPECT_EQ(app->close_and_wait(), 0);
}

class UpdateInstall : public zv::testing::ProjectHeadless {
 protected:
  zv::testing::LoopbackServer server{fs::temp_directory_path() /
                                     ("zv-update-inst-" + std::to_string(::getpid()))};
  fs::path marker = fs::temp_directory_path() / ("zv-update-marker-" + std::to_string(::getpid()));

  void SetUp() override {
    // The base fixture is set up first, then the folder that the restarted program gets as TMPDIR.
    ProjectHeadless::SetUp();
    fs::create_directories(tmpdir);
  }
  void TearDown() override { fs::remove_all(tmpdir); }
  void restart_with_endpoint() {
    // The marker's path goes into the program's environment, from which the installer it starts
    // inherits it. TMPDIR points to a folder of this test alone, so that left_behind() counts
    // nothing from other programs.
    restart({{"ZORVANE_UPDATE_URL", server.url("latest.json")},
             {"ZV_FAKE_INSTALLER_MARKER", marker.string()},
             {"TMPDIR", tmpdir.string()}});
  }
  // What the update leaves in the temporary folder and in its own.
  std::size_t left_behind() {
    std::size_t n = 0;
    for (const fs::path& dir : {tmpdir, current().data_root() / "update"}) {
      // With the error code overload a folder that does not exist counts as zero entries instead
      // of throwing.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        (void)e;
        ++n;
      }
    }
    return n;
  }
  fs::path tmpdir = fs::temp_directory_path() / ("zv-update-tmp-" + std::to_string(::getpid()));
  void publish(const std::vector<std::uint8_t>& package) {
    update::testing::write_bytes(server.root() / "pkg", package);
    // Here the manifest has no "platforms", so the url and signature are read from its top level.
    const std::string sig = update::testing::sign_file(server.root() / "pkg", "version:1.0.1");
    ASSERT_FALSE(sig.empty());
    std::ofstream(server.root() / "latest.json")
        << R"({"version":"1.0.1","url":")" << server.url("pkg") << R"(","signature":")" << sig << R"("})";
  }
  void download() {
    const std::int64_t id = num(ok("update_download"));
    // Waits for any end of the job and then asserts "done", so a failed download is reported with
    // its view and not as a timeout.
    auto end = current().wait_event("jobs:update", 60s, [id](const JsonValue& v) {
      return num(*v.find("id")) == id && v.find("state")->as_string() != "running" &&
             v.find("state")->as_string() != "queued";
    });
    ASSERT_TRUE(end);
    ASSERT_EQ(end->find("state")->as_string(), "done") << json_write(*end);
  }
};

TEST_F(UpdateInstall, TheInstallerStartsWithTheProgramsArgumentsAfterTheProjectIsAutosaved) {
  app.close_and_wait();
  restart_with_endpoint();
  // Asked before anything was downloaded, an install is refused and the program keeps running.
  EXPECT_EQ(code("update_install"), "update.notReady");

  const std::string bytes = zv::testing::read_text(ZV_FAKE_INSTALLER);
  publish(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  download();
  // A project with an edit not yet saved nor autosaved.
  const JsonValue created = ok("project_create", obj({{"name", "Demo"}}));
  const fs::path folder = created.find("path")->as_string();
  apply(zv::testing::with_member(*created.find("document"), "masterDb", JsonValue(-3.0)), std::nullopt);
  ASSERT_TRUE(fs::exists(folder / ".lock"));

  // Sent without waiting for a reply, because the expected outcome is the exit of the program,
  // with code 0 within 2 s.
  current().send_line(R"({"id":900,"cmd":"update_install","args":{}})");
  EXPECT_EQ(current().wait_exit(2s), std::optional<int>(0)) << current().stderr_text();
  // The installer is a process of its own and may finish after the program has ended, so the
  // marker is awaited for up to 200 × 10 ms = 2 s. The installer renames a finished file into
  // place, so the marker is never seen half written.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  // "--passive\n" is 10 characters, "--headless\n" 11, and the "p" of the "pid=" line makes 22:
  // the check covers the two arguments and their order, but not the process id, which differs from
  // run to run.
  EXPECT_EQ(zv::testing::read_text(marker).substr(0, 22), "--passive\n--headless\np");
  // The unsaved edit must have reached the autosave, and the project's lock must be gone, so that
  // the project can be opened again after the update.
  EXPECT_TRUE(fs::exists(folder / "autosave.json"));
  EXPECT_FALSE(fs::exists(folder / ".lock"));
  // Neither the package nor the installer's folder stays once the installer has started.
  EXPECT_EQ(left_behind(), 0u);
  fs::remove(marker);
}

TEST_F(UpdateInstall, APackageThatIsNoInstallerIsRefusedAndDropped) {
  app.close_and_wait();
  restart_with_endpoint();
  std::vector<std::uint8_t> noise(4096);
  // The first byte is 0, as i is 0 there, so the data begins neither like an ELF file nor like a
  // zip archive.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  publish(noise);
  // The download succeeds, because the signature fits these bytes; the format is judged only at
  // the install.
  download();
  EXPECT_EQ(err("update_install"),
            R"({"code":"update.failed","params":{"detail":"invalid updater binary format"}})");
  // The refused package was dropped with the first attempt, so the second finds nothing to
  // install, and its file is gone as well.
  EXPECT_EQ(code("update_install"), "update.notReady");
  EXPECT_EQ(left_behind(), 0u);
  EXPECT_EQ(current().close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
