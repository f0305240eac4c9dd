// The verified downloader against the loopback server: resumption, statuses, cuts, sizes and digests,
// retries, pause and cancel of the job it runs in; the small-document fetch; and the client's own
// limits (time limits, redirects, protocols, the cancel flag) with short limits.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "app/src/download/download.h"
#include "app/src/download/http_client.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "testing/file_text.h"
#include "testing/loopback_server.h"
#include "testing/pattern_bytes.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zv::testing::Events;
using zv::testing::LoopbackServer;
using zv::testing::TempDir;

// Binary and truncating, so the file holds exactly these bytes whatever an earlier case left
// there.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  return zv::testing::file_text(p);
}

// The Range header of each request for `path`, "" for none.
std::vector<std::string> ranges(const LoopbackServer& server, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& r : server.requests_for(path)) {
    const JsonValue* h = r.find("headers");
    const JsonValue* range = h ? h->find("Range") : nullptr;
    // A request without the header still adds an entry, so the length of the result is the number
    // of requests.
    out.push_back(range && range->is_string() ? range->as_string() : "");
  }
  return out;
}

// Each test gets its own folder, server, database and job manager, with pkg.bin of 300,000 bytes
// served and dest_ as the destination. Downloads run inside a real job because download_verified
// takes a JobHandle, through which the tests pause and cancel it.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    auto s = open_database(dir_ / "zorvane.db");
    ASSERT_TRUE(s.ok());
    auto m = JobManager::start(s.value(), 2, events_.sink(), nullptr);
    ASSERT_TRUE(m.ok());
    jobs_ = m.value();
    write_file(server_.root() / "pkg.bin", content_);
  }
  // Runs before the members are destroyed, since a job body still at work reads dest_ through
  // this.
  void TearDown() override { zv::testing::wait_threads_gone(jobs_); }

  // Runs the download as the body of a pausable job and gives its result once the job ended.
  AppResult<void> download(const std::string& url, std::uint64_t size, const std::string& sha256,
                           std::vector<std::uint64_t>* seen = nullptr) {
    // Shared with the job body, which may still be running when the wait below gives up; a promise
    // on this stack frame would then be gone.
    auto result = std::make_shared<std::promise<AppResult<void>>>();
    auto done = result->get_future();
    JobTask t;
    t.kind = "test.download";
    t.params = JsonValue::object();
    t.pausable = true;
    // Copies url, size and sha256, which are references or locals of the caller's frame, so the
    // body does not depend on that frame.
    t.body = [=, this](JobHandle& h) -> AppResult<void> {
      AppResult<void> r = download_verified(h, url, dest_, size, sha256, [seen](std::uint64_t n) {
        if (seen) seen->push_back(n);
      });
      // Set before the body returns, so a waiting test can go on slightly before the manager has
      // dealt with the job's end.
      result->set_value(r);
      return r;
    };
    job_ = jobs_->enqueue(std::move(t)).value();
    // Turns a hang into a failed expectation with a code of its own instead of blocking the whole
    // test run.
    if (done.wait_for(60s) != std::future_status::ready) return zv::Err{app_error_new("test.timeout")};
    return done.get();
  }
  AppResult<void> download() { return download(server_.url("pkg.bin"), content_.size(), digest_); }

  // Declaration order matters from here on: server_ and dest_ are built from dir_, and digest_
  // from content_.
  TempDir dir_;
  LoopbackServer server_{dir_ / "served"};
  Events events_;
  JobManagerHandle jobs_;
  std::int64_t job_ = 0;
  const std::string content_ = testing::pattern_bytes(300'000, 1);
  const std::string digest_ = sha256_hex(content_);
  const fs::path dest_ = dir_ / "pkg.part";
};

// Runs a table of starting files and server behaviours through one download each, then compares
// the error, the Range headers sent, the file left behind and the progress counts.
TEST_F(Download, ResumesAndChecksInEveryCase) {
  const std::string head = content_.substr(0, 1000);
  std::string wrong = content_;
  // One flipped bit keeps the length at 300,000, so only the digest can tell this file from the
  // right one.
  wrong[5] ^= 1;
  struct Case {
    const char* what;
    std::optional<std::string> before;  // the destination's content at the start
    const char* rules;                  // the routes of /pkg.bin
    std::string error;                  // "" for success
    std::vector<std::string> ranges;    // of the requests made
    std::optional<std::string> after;   // the destination at the end; none: removed
  };
  // In the cut row the first request brings 100,000 bytes, so the second asks for "bytes=100000-".
  // In the redirect row /pkg.bin sends the client to /hop once and /hop sends it back, so two
  // requests without Range are listed; the one for /hop is not, as ranges() looks at a single
  // path.
  const Case cases[] = {
      {"fresh", std::nullopt, "{}", "", {""}, content_},
      {"resumed with Range, 206 appended", head, "{}", "", {"bytes=1000-"}, content_},
      {"resumed, a 200 restarts from empty", head, R"({"range": false})", "", {"bytes=1000-"}, content_},
      {"complete already: no request", content_, "{}", "", {}, content_},
      {"complete size, wrong bytes: removed",
       wrong,
       "{}",
       R"({"code":"modules.checksumMismatch","params":{}})",
       {},
       std::nullopt},
      {"longer than expected: removed, then from 0", content_ + "xyz", "{}", "", {""}, content_},
      {"cut after 100,000 bytes",
       std::nullopt,
       R"([{"cutAfter": 100000, "times": 1}, {}])",
       "",
       {"", "bytes=100000-"},
       content_},
      {"404 keeps the partial file",
       head,
       R"({"status": 404})",
       R"({"code":"modules.downloadFailed","params":{"status":"404"}})",
       {"bytes=1000-"},
       head},
      {"416 to a resumed request",
       head,
       R"({"status": 416})",
       R"({"code":"modules.downloadFailed","params":{"status":"416"}})",
       {"bytes=1000-"},
       head},
      {"206 without Range asked",
       std::nullopt,
       R"({"status": 206, "file": "pkg.bin"})",
       R"({"code":"modules.downloadFailed","params":{"status":"206"}})",
       {""},
       std::nullopt},
      {"206 from the wrong offset: too long, removed",
       head,
       R"({"status": 206, "file": "pkg.bin"})",
       R"({"code":"modules.checksumMismatch","params":{}})",
       {"bytes=1000-"},
       std::nullopt},
      {"more bytes than expected: removed at once",
       std::nullopt,
       R"({"extraBytes": 70000})",
       R"({"code":"modules.checksumMismatch","params":{}})",
       {""},
       std::nullopt},
      {"a complete response without a byte",
       std::nullopt,
       R"({"status": 200})",
       R"({"code":"modules.network","params":{"detail":"réponse vide"}})",
       {""},
       ""},
      {"redirects followed",
       std::nullopt,
       R"([{"location": "/hop", "times": 1}, {}])",
       "",
       {"", ""},
       content_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one destination, so what the previous one left must go before this one's
    // starting content is laid down.
    fs::remove(dest_);
    if (c.before) write_file(dest_, *c.before);
    // Forgets the earlier cases' requests; otherwise their Range headers would be counted here.
    server_.clear_requests();
    // Wraps the case's rule in a full rule set; /hop is present in each case but used only by the
    // redirect row.
    server_.set_rules(std::string(R"({"routes": {"/pkg.bin": )") + c.rules +
                      R"(, "/hop": {"location": "/pkg.bin", "status": 307}}})");
    std::vector<std::uint64_t> seen;
    const AppResult<void> r = download(server_.url("pkg.bin"), content_.size(), digest_, &seen);
    // The serialized form compares code and parameters at once, so a wrong status such as 404 for
    // 416 is caught too.
    EXPECT_EQ(r.ok() ? "" : job_error_serialize(r.error()), c.error);
    EXPECT_EQ(ranges(server_, "/pkg.bin"), c.ranges);
    // An empty string means the file must exist with no bytes, as after a response without a byte;
    // only a missing value means it must be gone.
    if (c.after) {
      EXPECT_EQ(read_file(dest_), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(dest_));
    }
    // Every request starts by reporting what the file holds; counts only grow within a request.
    if (!c.ranges.empty()) {
      ASSERT_FALSE(seen.empty());
      // A partial file of 1,000 bytes is reported as 1000. The one of 300,003 bytes exceeds the
      // expected size and is discarded first, so its count starts at 0.
      EXPECT_EQ(seen.front(), c.before && c.before->size() <= content_.size() ? c.before->size() : 0u);
    }
    // A file complete from the start makes no request, so no final count is asked of it.
    if (r.ok() && !c.ranges.empty()) {
      EXPECT_EQ(seen.back(), content_.size());
    }
  }
}

// The digest is well formed but wrong, so unlike in the next test the transfer runs to its end and
// only the comparison fails; the file must not stay behind.
TEST_F(Download, WrongDigestRemovesTheFile) {
  const AppResult<void> r = download(server_.url("pkg.bin"), content_.size(), std::string(64, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error_new("modules.checksumMismatch"));
  EXPECT_FALSE(fs::exists(dest_));
}

// A digest counts as unpublished by its form as well: one of 63 characters or in capitals is
// refused like a missing one. The refusal comes before the network and the file are touched, so
// the 10 bytes already there survive for a later attempt.
TEST_F(Download, AnUnpublishedDigestFetchesNothingAndKeepsTheFile) {
  write_file(dest_, content_.substr(0, 10));
  for (const std::string& digest :
       {std::string(), std::string(64, '0'), digest_.substr(1), std::string(64, 'A')}) {
    SCOPED_TRACE(digest);
    server_.clear_requests();
    const AppResult<void> r = download(server_.url("pkg.bin"), content_.size(), digest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), app_error_new("modules.noDigest"));
    EXPECT_TRUE(server_.requests_for("/pkg.bin").empty());
    EXPECT_EQ(read_file(dest_), content_.substr(0, 10));
  }
}

// A set of files: those in place (a regular file of the size) are not fetched, the others come through
// "<target>.part"; a file without a published digest stops the set where it stands.
TEST_F(Download, FilesInPlaceStayTheOthersComeThroughAPartFile) {
  const std::string other = testing::pattern_bytes(70'000, 2);
  write_file(server_.root() / "b.bin", other);
  const fs::path models = dir_ / "models";
  fs::create_directories(models / "c.bin");  // a folder of the name is not the file
  write_file(models / "a.bin", content_);
  // Taken in order: a.bin is in place, b.bin is fetched, and c.bin stops the set. Placing c.bin
  // last lets the test show that files finished before the failure are kept.
  const std::vector<VerifiedFile> files = {
      {models / "a.bin", server_.url("pkg.bin"), content_.size(), digest_},
      {models / "b.bin", server_.url("b.bin"), other.size(), sha256_hex(other)},
      {models / "c.bin", server_.url("b.bin"), other.size(), ""},
  };
  auto result = std::make_shared<std::promise<AppResult<void>>>();
  auto done = result->get_future();
  JobTask t;
  t.kind = "test.download";
  t.params = JsonValue::object();
  // files is taken by reference because the test waits for the result before it leaves; the
  // promise is shared as in the fixture's download.
  t.body = [&, result](JobHandle& h) -> AppResult<void> {
    AppResult<void> r = download_verified_files(h, files, "test.downloading");
    result->set_value(r);
    return r;
  };
  ASSERT_TRUE(jobs_->enqueue(std::move(t)).ok());
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  const AppResult<void> r = done.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error_new("modules.noDigest"));
  EXPECT_TRUE(server_.requests_for("/pkg.bin").empty());
  // c.bin names the same URL as b.bin, so a count of one also shows that nothing was fetched for
  // c.bin.
  EXPECT_EQ(server_.requests_for("/b.bin").size(), 1u);
  EXPECT_EQ(read_file(models / "a.bin"), content_);
  EXPECT_EQ(read_file(models / "b.bin"), other);
  // The part file has become the target, so no second copy may remain under its old name.
  EXPECT_FALSE(fs::exists(models / "b.bin.part"));
  EXPECT_FALSE(fs::exists(models / "c.bin.part"));
}

// Checks the end of the retries: three attempts in a row that add no byte to the file give up with
// the client's error.
TEST_F(Download, ThreeRequestsWithoutAByteEndIt) {
  // A redirect to another protocol is refused by the client: each attempt brings nothing.
  server_.set_rules(R"({"routes": {"/pkg.bin": {"location": "file:///etc/passwd"}}})");
  const AppResult<void> r = download();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "modules.network");
  // The server sees each attempt, since the refusal only comes once its redirect has been read.
  EXPECT_EQ(server_.requests_for("/pkg.bin").size(), 3u);
  EXPECT_FALSE(fs::exists(dest_));
}

// Six requests are needed, twice the three at which fruitless attempts end, so this passes only if
// an attempt that brought bytes does not add to the run of failures.
TEST_F(Download, CutRequestsResumeAtOnceAndAsOftenAsBytesCome) {
  // Five cuts in a row, each after some bytes: never counted as failures in a row.
  server_.set_rules(R"({"routes": {"/pkg.bin": [{"cutAfter": 50000, "times": 5}, {}]}})");
  ASSERT_TRUE(download().ok());
  // Each cut adds 50,000 bytes, so the offsets climb from 50,000 to 250,000, and the sixth request
  // brings the last 50,000 of 300,000.
  EXPECT_EQ(ranges(server_, "/pkg.bin"),
            (std::vector<std::string>{"", "bytes=50000-", "bytes=100000-", "bytes=150000-", "bytes=200000-",
                                      "bytes=250000-"}));
  EXPECT_EQ(read_file(dest_), content_);
}

// Follows one job through pause, cancel and a second download. At 65,536 bytes a second the
// 300,000 bytes take about 4.6 s, which leaves time to pause in the middle.
TEST_F(Download, PauseHoldsBeforeTheNextChunkAndCancelKeepsThePartialFile) {
  // 64 KiB a second: the job is seen running with bytes in the file long before the end.
  server_.set_rules(R"({"routes": {"/pkg.bin": {"rate": 65536}}})");
  // download() blocks until its job has a result, so it needs a thread of its own while this one
  // steers the job.
  auto result = std::async(std::launch::async, [this] { return download(); });
  // The database is new for each test, so the first job goes by the id 1.
  ASSERT_TRUE(events_.wait_state(1, JobState::Running));
  // Waits at most 10 s for the first bytes; pausing before them would leave no partial file to
  // examine.
  for (int i = 0; i < 1000 && (!fs::exists(dest_) || fs::file_size(dest_) == 0); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(jobs_->pause(1).ok());
  ASSERT_TRUE(events_.wait_state(1, JobState::Paused));
  // The chunk being handed over when the pause came is the last one written until the resume: wait
  // for it to land, then the file must not grow.
  auto held = fs::file_size(dest_);
  // Two equal sizes 500 ms apart count as settled; the 20 rounds bound the wait to about 10 s.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(500ms);
    const auto now = fs::file_size(dest_);
    if (now == held) break;
    held = now;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(fs::file_size(dest_), held);
  // A finished download would not grow either; a size below the full one shows that the pause is
  // what held it.
  EXPECT_LT(held, content_.size());
  // The job is still paused here, so the cancel must also wake a body that is blocked in its
  // checkpoint.
  ASSERT_TRUE(jobs_->cancel(1).ok());
  const AppResult<void> r = result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error_new("jobs.cancelled"));
  // The kept bytes must be an exact prefix of the content, or a resumed file could never match the
  // digest.
  EXPECT_EQ(read_file(dest_), content_.substr(0, held));

  // The next attempt resumes from there.
  server_.set_rules(R"({"routes": {}})");
  // Leaves only the second download's request in the list, whose offset must be the size kept at
  // the cancel.
  server_.clear_requests();
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(ranges(server_, "/pkg.bin"), std::vector<std::string>{"bytes=" + std::to_string(held) + "-"});
  EXPECT_EQ(read_file(dest_), content_);
}

// While no bytes arrive the client's on_write is not called and its checkpoint is not reached, so
// the cancel has to be noticed from on_progress.
TEST_F(Download, CancelReachesARequestThatReceivesNothing) {
  server_.set_rules(R"({"routes": {"/pkg.bin": {"stallAfter": 70000, "stallSeconds": 120}}})");
  auto result = std::async(std::launch::async, [this] { return download(); });
  // Waits at most 20 s. The threshold of 65,536 lies below the 70,000 bytes sent before the stall,
  // so it can be reached, and little is left to arrive when the cancel comes.
  for (int i = 0; i < 2000 && (!fs::exists(dest_) || fs::file_size(dest_) < 65536); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(jobs_->cancel(1).ok());
  // The 120 s stall would outlast the test's own wait: the answer must come from the cancel.
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  const AppResult<void> r = result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error_new("jobs.cancelled"));
  EXPECT_EQ(read_file(dest_), content_.substr(0, fs::file_size(dest_)));
  // Shows that the wait above ended because the bytes had come, and that the cancel did not
  // shorten the file.
  EXPECT_GE(fs::file_size(dest_), 65536u);
}

// Fetches a document of exactly the limit and one a single byte longer, which pins down that the
// limit itself is still accepted; then come a redirect, a status and failed connections.
TEST(SmallDocument, AtMostTenMebibytes) {
  TempDir dir;
  LoopbackServer server(dir / "served");
  ASSERT_TRUE(server.ok());
  const std::string limit = testing::pattern_bytes(kSmallDocumentMax, 7);
  write_file(server.root() / "limit.json", limit);
  write_file(server.root() / "over.json", limit + "x");
  server.set_rules(R"({"routes": {"/gone": {"status": 404}, "/moved": {"location": "/limit.json"}}})");

  auto whole = http_get_bytes(server.url("limit.json"));
  ASSERT_TRUE(whole.ok()) << apperror_display(whole.error());
  EXPECT_EQ(whole.value(), limit);
  EXPECT_EQ(http_get_bytes(server.url("moved")).value_or(""), limit);

  auto over = http_get_bytes(server.url("over.json"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, "modules.network");
  auto gone = http_get_bytes(server.url("gone"));
  ASSERT_FALSE(gone.ok());
  // A status is an error here although http_get itself passes statuses on without judging them.
  EXPECT_EQ(job_error_serialize(gone.error()),
            R"({"code":"modules.downloadFailed","params":{"status":"404"}})");
  // Nothing is expected to listen on port 1, so the connection is refused at once; the detail must
  // then carry the client's text.
  auto refused = http_get_bytes("http://127.0.0.1:1/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "modules.network");
  EXPECT_FALSE(refused.error().params.at("detail").empty());
  // The protocol restriction holds for the first address too, not only for the target of a
  // redirect.
  EXPECT_EQ(http_get_bytes("file:///etc/hostname").error().code, "modules.network");
}

// Collects what one request hands over. The byte count is polled while the request runs on another thread.
struct Collect final : HttpReceiver {
  AppResult<void> on_status(long s) override {
    status = s;
    return Ok{};
  }
  // Accepts each chunk and keeps only its size, so a test can check amounts without holding the
  // body.
  AppResult<void> on_chunk(std::span<const std::uint8_t> b) override {
    largest = std::max(largest, b.size());
    bytes += b.size();
    return Ok{};
  }
  long status = 0;
  // Atomic because the cancel test reads it during the request; status and largest are plain, as
  // they are read only after http_get has returned.
  std::atomic<std::size_t> bytes{0};
  std::size_t largest = 0;
};

TEST(HttpClient, LimitsRedirectsAndCancel) {
  TempDir dir;
  LoopbackServer server(dir / "served");
  ASSERT_TRUE(server.ok());
  write_file(server.root() / "big.bin", testing::pattern_bytes(1 << 20, 1));
  // The delays are set against the limits below: a head after 4 s overruns 1 s, and a stall of 60
  // s overruns 2 s of body time. /chain reaches the file through two redirects.
  server.set_rules(R"({"routes": {
      "/late": {"delayHead": 4, "file": "big.bin"},
      "/stall": {"file": "big.bin", "stallAfter": 1000, "stallSeconds": 60},
      "/loop": {"location": "/loop"},
      "/chain": {"location": "/chain2"}, "/chain2": {"location": "/big.bin", "status": 301},
      "/tofile": {"location": "file:///etc/passwd"},
      "/toftp": {"location": "ftp://127.0.0.1/x"}}})");
  struct Case {
    const char* path;
    std::string code;        // "" for success
    std::string detail_has;  // part of the client's text
  };
  const Case cases[] = {
      {"big.bin", "", ""},
      {"chain", "", ""},
      {"late", "modules.network", "response head"},
      {"stall", "modules.network", "1000 bytes of the body"},
      {"loop", "modules.network", "redirects"},
      {"tofile", "modules.network", "file"},
      {"toftp", "modules.network", "ftp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpGet get;
    get.url = server.url(c.path);
    // Far below the defaults of 30 s and 60 s, so the two time-limit cases end within seconds.
    get.limits.head = 1s;
    get.limits.body = 2s;
    Collect rx;
    const AppResult<void> r = http_get(get, rx);
    EXPECT_EQ(r.ok() ? "" : r.error().code, c.code);
    if (r.ok()) {
      EXPECT_EQ(rx.status, 200);
      // The size of big.bin, 1,048,576 bytes: the bodies of the redirects on the way must not be
      // counted in.
      EXPECT_EQ(rx.bytes.load(), 1u << 20);
      // Follows from the receive buffer size http_get sets, which callers may rely on as the
      // largest chunk.
      EXPECT_LE(rx.largest, 65536u);
    } else {
      // The texts differ by cause, so this tells a head limit from a body limit or a refused
      // protocol, which all share one code.
      EXPECT_NE(r.error().params.at("detail").find(c.detail_has), std::string::npos)
          << r.error().params.at("detail");
    }
  }
  // The loop stopped after the tenth redirect.
  EXPECT_EQ(server.requests_for("/loop").size(), 11u);

  // A cancel flag raised while the server sends nothing stops the request.
  std::atomic<bool> cancel{false};
  HttpGet get;
  // Keeps the default limits: the body may take 60 s and the stall lasts 60 s, so neither can end
  // the request within the 30 s waited below.
  get.url = server.url("stall");
  get.cancelled = [&] { return cancel.load(); };
  Collect rx;
  auto r = std::async(std::launch::async, [&] { return http_get(get, rx); });
  // The server sends 1,000 bytes before it stalls, so reaching that count means the request is now
  // idle; the wait is bounded to 20 s.
  for (int i = 0; i < 2000 && rx.bytes < 1000; ++i) std::this_thread::sleep_for(10ms);
  cancel = true;
  ASSERT_EQ(r.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(r.get().error(), app_error_new("jobs.cancelled"));
}

}  // namespace
}  // namespace zv
