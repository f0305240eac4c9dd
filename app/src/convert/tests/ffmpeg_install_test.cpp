// The ffmpeg installation: which archive members are taken, the folder swap, and the whole job through
// the real program against a loopback server serving archives made here, whose `bin/ffmpeg` is a shell
// script that prints a `-version` text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "app/src/convert/install_job.h"
#include "app/src/convert/tests/headless_answer.h"
#include "app/src/shell/testing/headless_client.h"
#include "testing/loopback_server.h"
#include "testing/needs_test_hooks.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zv::testing::answer;
using zv::testing::HeadlessClient;
using zv::testing::LoopbackServer;

// Checks the installation from its smallest rule to the whole job. The first tests call the member
// filter and the folder swap directly; the fixture then drives the real program, which downloads
// from a loopback server an archive built by make_archive. Size and digest reach the program
// through its environment at start, so serve must restart it for each new archive, while its home
// folder, and with it the installed build, carries over. That is how the later stages show that a
// refused build leaves the first one untouched.
TEST(FfmpegInstall, MembersTakenAreTheProgramItsLibrariesAndTheLicence) {
  struct Case {
    const char* member;
    // The name in the installation folder, which is flat: top, bin and lib are dropped. Empty
    // means that the member is skipped.
    const char* target;
  } cases[] = {
      {"ffmpeg-n8.1.4/bin/ffmpeg", "ffmpeg"},
      {"top/LICENSE.txt", "LICENSE.txt"},
      {"top/lib/libavcodec.so.62", "libavcodec.so.62"},
      {"top/lib/libavutil.so", "libavutil.so"},
      {"bin/ffmpeg", ""},  // no top folder
      {"top/bin/ffprobe", ""},
      {"top/lib/x/libz.so.1", ""},
      {"top/lib/libavcodec.a", ""},
      {"top/lib/pkgconfig/", ""},
      {"top/license.txt", ""},
      {"top/include/libavcodec/avcodec.h", ""},
      {"top/lib/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ffmpeg_member_target(c.member), c.target) << c.member;
}

std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as empty text, so a missing file shows up as a failed
  // comparison.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FfmpegInstall, SwapKeepsTheOldFolderWhenTheNewOneCannotMoveIn) {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/zv-ffmpeg-swap-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  const fs::path dir = root / "ffmpeg";
  fs::create_directories(dir);
  std::ofstream(dir / "old") << "old";

  // The staging folder does not exist yet, so the move into place has to fail. The old folder must
  // then stand under its own name again, with no ffmpeg.previous beside it.
  auto missing = ffmpeg_swap_in(root / "ffmpeg.staging", dir);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "io.error");
  EXPECT_EQ(read_file(dir / "old"), "old");
  EXPECT_FALSE(fs::exists(root / "ffmpeg.previous"));

  fs::create_directories(root / "ffmpeg.staging");
  std::ofstream(root / "ffmpeg.staging" / "new") << "new";
  // The folder is replaced as a whole, not merged: old is gone once new is there.
  ASSERT_TRUE(ffmpeg_swap_in(root / "ffmpeg.staging", dir).ok());
  EXPECT_EQ(read_file(dir / "new"), "new");
  EXPECT_FALSE(fs::exists(dir / "old"));
  EXPECT_FALSE(fs::exists(root / "ffmpeg.staging"));
  EXPECT_FALSE(fs::exists(root / "ffmpeg.previous"));
  fs::remove_all(root);
}

constexpr const char* kArchiveName = "ffmpeg-n8.1.4-4-g49be4137df-linux64-lgpl-shared-8.1.zip";

// A zip in the layout of the published builds, made with Python's zipfile; answers its SHA-256.
std::string make_archive(const fs::path& out, const std::string& configuration) {
  fs::create_directories(out.parent_path());
  const fs::path script = out.parent_path() / "make_archive.py";
  {
    // The inner block closes the script, so its full text is on disk before python3 reads it.
    std::ofstream py(script);
    // Escapes pass through two readers: a doubled backslash here is one in Python, which turns it
    // into the line break of the shell script. ffprobe and the header are packed so that the
    // installation has something to leave out. The digest is taken after the with block, because
    // closing the zip writes its directory at the end of the file.
    py << "import hashlib, sys, zipfile\n"
          "out, conf = sys.argv[1], sys.argv[2]\n"
          "top = 'ffmpeg-n8.1.4-4-g49be4137df-linux64-lgpl-shared-8.1/'\n"
          "prog = '#!/bin/sh\\necho \"ffmpeg version 8.1.4-test Copyright (c) the FFmpeg developers\"\\n'"
          " + 'echo \"built with gcc\"\\necho \"configuration: ' + conf + '\"\\n'\n"
          "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
          "    z.writestr(top + 'bin/ffmpeg', prog)\n"
          "    z.writestr(top + 'bin/ffprobe', prog)\n"
          "    z.writestr(top + 'lib/libavcodec.so.62', b'\\x7fELF' + b'\\0' * 60)\n"
          "    z.writestr(top + 'LICENSE.txt', 'GNU LESSER GENERAL PUBLIC LICENSE\\n')\n"
          "    z.writestr(top + 'include/libavcodec/avcodec.h', '/* header */\\n')\n"
          "print(hashlib.sha256(open(out, 'rb').read()).hexdigest())\n";
  }
  const std::string cmd = "python3 '" + script.string() + "' '" + out.string() + "' '" + configuration + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[128] = {};
  std::string digest;
  // The 64 hex digits and the line break fit the buffer. If Python fails, nothing is printed and
  // the empty digest trips the length check in serve.
  if (std::fgets(buf, sizeof buf, p)) digest = buf;
  ::pclose(p);
  while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
  return digest;
}

class FfmpegInstallHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_NEEDS_TEST_HOOKS(
        "the download addresses and the archive digest of ZORVANE_TEST_FFMPEG_MIRROR and "
        "ZORVANE_TEST_FFMPEG_ARCHIVE");
    char tmpl[] = "/tmp/zv-ffmpeg-install-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Set only once the folder exists; TearDown runs even when SetUp stops early and deletes
    // nothing while this is empty.
    root_ = tmpl;
    server_ = std::make_unique<LoopbackServer>(root_ / "served");
    ASSERT_TRUE(server_->ok());
  }
  void TearDown() override {
    // The program ends first, as it may still be using the server and the folder that go after it.
    app_.reset();
    server_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Serves an archive of that configuration from source 2 and restarts the program with its digest
  // (or `digest` when given); source 1 answers 404.
  std::string serve(const std::string& configuration, std::optional<std::string> digest = {}) {
    const fs::path archive = server_->root() / "autobuild-2026-12-06-12-40" / kArchiveName;
    const std::string sha = make_archive(archive, configuration);
    EXPECT_EQ(sha.size(), 64u);
    size_ = fs::file_size(archive);
    // The running program keeps the size and digest it was started with, so it is closed before
    // one with the new values starts.
    if (app_) {
      EXPECT_EQ(app_->close_and_wait(), 0);
      app_.reset();
    }
    // The same home is used at each start, which keeps the installation between archives. The PATH
    // leads nowhere, so no ffmpeg of the machine can appear in the view. The archive variable is
    // the size, a colon and the digest.
    HeadlessClient::Options opts{
        ZV_PROGRAM,
        root_ / "home",
        {{"PATH", "/nonexistent"},
         {"ZORVANE_TEST_DOWNLOAD_BASE", server_->url("absent/")},
         {"ZORVANE_TEST_FFMPEG_MIRROR", server_->base()},
         {"ZORVANE_TEST_FFMPEG_ARCHIVE", std::to_string(size_) + ":" + digest.value_or(sha)}}};
    app_ = std::make_unique<HeadlessClient>(opts);
    EXPECT_TRUE(app_->wait_ready()) << app_->stderr_text();
    return sha;
  }

  // Runs an installation to its end: its final update and its log.
  std::pair<JsonValue, std::string> install() {
    auto got = app_->call("convert_ffmpeg_install");
    const JsonValue* ok = got ? got->find("ok") : nullptr;
    EXPECT_TRUE(ok) << answer(got);
    // The fallback here is -1 and the one in the filter below is -2, so a missing id never matches
    // an update.
    const std::int64_t id = ok ? json_i64(*ok).value_or(-1) : -1;
    auto ev = app_->wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return json_i64(*v.find("id")).value_or(-2) == id && (s == "done" || s == "failed" || s == "cancelled");
    });
    EXPECT_TRUE(ev);
    JsonValue args = JsonValue::object();
    args.set("id", id);
    // The log is asked for after the final update, when the job has nothing more to do.
    return {ev ? *ev : JsonValue(), answer(app_->call("job_log", args))};
  }

  std::set<std::string> installed() const {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing folder from throwing: the result is then an empty set.
    // Being sorted, the set compares without regard to the order on disk.
    for (fs::directory_iterator it(app_->data_root() / "ffmpeg", ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }

  fs::path root_;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<HeadlessClient> app_;
  // Bytes of the archive last served, handed to the program and expected back as downloadBytes.
  std::uint64_t size_ = 0;
};

// Has both encoders the build check asks for and neither of the flags that break the licence test.
const std::string kLgpl = "--enable-shared --enable-libmp3lame --enable-libvorbis --enable-libopus";

TEST_F(FfmpegInstallHeadless, InstallsFromTheSecondSourceThenRefusesBadBuildsKeepingTheFirst) {
  serve(kLgpl);
  EXPECT_EQ(answer(app_->call("convert_view")), R"({"ffmpeg":null,"downloadBytes":)" + std::to_string(size_) +
                                                    R"(,"unavailable":null,"items":[]})");

  auto [end, log] = install();
  ASSERT_EQ(end.find("state")->as_string(), "done") << json_write(end) << log;
  // The 404 of the first source is only a warning in the log; the job goes on to the second and
  // ends as done.
  EXPECT_NE(log.find(R"("level":"warn","code":"modules.downloadFailed","params":{"status":"404"})"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("code":"convert.ffmpegInstalled","params":{"version":"8.1.4-test"})"),
            std::string::npos)
      << log;
  EXPECT_EQ(installed(), (std::set<std::string>{"LICENSE.txt", "ffmpeg", "ffmpeg.json", "libavcodec.so.62"}));
  EXPECT_FALSE(fs::exists(app_->data_root() / "ffmpeg.download"));
  const fs::path dir = app_->data_root() / "ffmpeg";
  // The recorded size is the sum of the three files taken from the archive; ffmpeg.json itself is
  // not counted.
  const std::uint64_t sum = fs::file_size(dir / "ffmpeg") + fs::file_size(dir / "LICENSE.txt") +
                            fs::file_size(dir / "libavcodec.so.62");
  // Kept as the reference for the later stages, where the file must still have exactly this text,
  // its installation time included.
  const std::string record = read_file(dir / "ffmpeg.json");
  EXPECT_NE(record.find("\"sizeBytes\": " + std::to_string(sum)), std::string::npos) << record;
  // The archive is written without any modes being chosen, so the installation has to give the
  // program 0755 and the licence 0644 itself.
  EXPECT_EQ(fs::status(dir / "ffmpeg").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(dir / "LICENSE.txt").permissions() & fs::perms::all, fs::perms(0644));
  const std::string view = answer(app_->call("convert_view"));
  EXPECT_NE(view.find(R"({"ffmpeg":{"version":"8.1.4-test","installedAt":)"), std::string::npos) << view;

  // Builds that fail their check leave the installation as it was.
  struct Refusal {
    std::string configuration;
    std::string error;
  } refusals[] = {
      {kLgpl + " --enable-gpl", R"({"code":"convert.notLgpl","params":{}})"},
      {"--enable-libmp3lame", R"({"code":"convert.badBuild","params":{"detail":"--enable-libvorbis"}})"},
  };
  // The first build is refused for its licence although it has both encoders, the second for the
  // encoder it lacks. In both cases the archive matches its digest, so the failure comes from the
  // build check and not from the download.
  for (const Refusal& r : refusals) {
    serve(r.configuration);
    auto [failed, _] = install();
    EXPECT_EQ(json_write(*failed.find("error")), r.error) << r.configuration;
    EXPECT_EQ(read_file(dir / "ffmpeg.json"), record);
    EXPECT_EQ(installed(),
              (std::set<std::string>{"LICENSE.txt", "ffmpeg", "ffmpeg.json", "libavcodec.so.62"}));
  }

  // Neither source gives the expected bytes: two warnings, then the job fails with the second.
  serve(kLgpl, std::string(64, 'a'));
  // Until now nothing lay at this path and the first source answered 404. With a copy of the
  // archive there, both sources deliver a file of the right length whose digest differs from the
  // announced one.
  const fs::path first = server_->root() / "absent" / "zorvane" / "ffmpeg" / kArchiveName;
  fs::create_directories(first.parent_path());
  fs::copy_file(server_->root() / "autobuild-2026-12-06-12-40" / kArchiveName, first);
  auto [mismatch, mlog] = install();
  EXPECT_EQ(json_write(*mismatch.find("error")), R"({"code":"modules.checksumMismatch","params":{}})")
      << mlog;
  const std::string warned = R"("level":"warn","code":"modules.checksumMismatch")";
  // The second search starts one character after the first hit, so it needs a second warning to
  // succeed.
  const std::size_t once = mlog.find(warned);
  ASSERT_NE(once, std::string::npos) << mlog;
  EXPECT_NE(mlog.find(warned, once + 1), std::string::npos) << mlog;
  EXPECT_EQ(read_file(dir / "ffmpeg.json"), record);

  // The removal answers with the view itself, where downloadBytes is the size of the archive
  // served last.
  EXPECT_EQ(
      answer(app_->call("convert_ffmpeg_remove")),
      R"({"ffmpeg":null,"downloadBytes":)" + std::to_string(size_) + R"(,"unavailable":null,"items":[]})");
  EXPECT_TRUE(app_->wait_event("convert:changed", 20s));
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace zv
