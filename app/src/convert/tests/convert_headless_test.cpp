// The conversion commands through the real program: the system's ffmpeg, a build installed by hand, and
// the removal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/src/convert/tests/headless_answer.h"
#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::answer;
using zv::testing::HeadlessClient;

// Starts the real program through HeadlessClient, sends it commands and checks the JSON text it
// answers, so member order counts as well as values. The first two tests choose which ffmpeg is
// found by setting PATH and by placing files in zorvane-home/ffmpeg under the client's home; the
// last imports a real Opus file and looks for what that leaves on disk. A test waits for readiness
// before its first call and ends by expecting exit code 0. The constant is both the refusal of an
// install and the "unavailable" member of the views.
constexpr const char* kNoDigest = R"({"code":"modules.noDigest","params":{}})";

// Searches fixed folders in order, so a copy in /usr/bin wins over one in /usr/local/bin. The
// result is empty when none has it.
std::string system_ffmpeg() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path p = fs::path(dir) / "ffmpeg";
    if (fs::is_regular_file(p)) return p.string();
  }
  return {};
}

TEST(ConvertHeadless, SystemFfmpegServesUntilOneIsInstalledAndRemovalKeepsIt) {
  const std::string sys = system_ffmpeg();
  ASSERT_FALSE(sys.empty()) << "Debian's ffmpeg is installed by scripts/setup";
  const fs::path bin = fs::path(sys).parent_path();
  // PATH holds just the folder of the ffmpeg found above, so the path in the view has to equal
  // sys.
  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", bin.string()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  // Debian's ffmpeg shows as the system's, with its version and path, and nothing of it to free.
  const std::string ours =
      R"("downloadBytes":81596952,"unavailable":)" + std::string(kNoDigest) + R"(,"items":[]})";
  const std::string view = answer(app.call("convert_view"));
  // The version depends on the machine, so the match starts at the quote that closes it and runs
  // through to the end of the view.
  EXPECT_NE(view.find(R"(","path":")" + sys + R"(","system":true},)" + ours), std::string::npos) << view;
  EXPECT_EQ(view.find("installedAt"), std::string::npos) << view;
  EXPECT_EQ(view.find("sizeBytes"), std::string::npos) << view;

  // A build installed by hand: Debian's ffmpeg linked in with a record.
  const fs::path dir = app.home() / "zorvane-home" / "ffmpeg";
  fs::create_directories(dir);
  // A link instead of a copy lets the last checks show that removal deletes the link and leaves
  // its target.
  fs::create_symlink(sys, dir / "ffmpeg");
  // The temporary stream closes at the end of the statement, so the record is on disk before the
  // next call. The size of 99 must come from this record, and the extra "note" must not reach the
  // view.
  std::ofstream(dir / "ffmpeg.json") << R"({"version":"7.1","installedAt":17,"sizeBytes":99,"note":"x"})";
  EXPECT_EQ(answer(app.call("convert_view")),
            R"({"ffmpeg":{"version":"7.1","installedAt":17,"sizeBytes":99,"system":false},)" + ours);

  // A leftover download folder, which the removal has to clear along with the installation.
  fs::create_directories(app.home() / "zorvane-home" / "ffmpeg.download");
  const std::string removed = answer(app.call("convert_ffmpeg_remove"));
  EXPECT_NE(removed.find(R"(","path":")" + sys + R"(","system":true},)" + ours), std::string::npos)
      << removed;
  EXPECT_TRUE(app.wait_event("convert:changed", std::chrono::seconds(20)));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(app.home() / "zorvane-home" / "ffmpeg.download"));
  EXPECT_TRUE(fs::is_regular_file(sys));
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(ConvertHeadless, WithoutAnyFfmpegTheViewShowsNone) {
  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", "/nonexistent"}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const std::string none = R"({"ffmpeg":null,"downloadBytes":81596952,"unavailable":)" +
                           std::string(kNoDigest) + R"(,"items":[]})";
  // This build has no published digest: the download is refused at once, as the view says.
  EXPECT_EQ(answer(app.call("convert_ffmpeg_install")), std::string("err ") + kNoDigest);
  // The refused install must leave neither a job nor a download folder behind.
  EXPECT_EQ(answer(app.call("jobs_list")), "[]");
  EXPECT_FALSE(fs::exists(app.home() / "zorvane-home" / "ffmpeg.download"));
  EXPECT_EQ(answer(app.call("convert_view")), none);

  // Damaged records and a folder in the executable's place read as no installation.
  const fs::path dir = app.home() / "zorvane-home" / "ffmpeg";
  // This makes a folder named ffmpeg where the executable belongs. The record written next is well
  // formed, so the folder alone has to rule the installation out.
  fs::create_directories(dir / "ffmpeg");
  std::ofstream(dir / "ffmpeg.json") << R"({"version":"7.1","installedAt":1,"sizeBytes":2})";
  EXPECT_EQ(answer(app.call("convert_view")), none);
  fs::remove(dir / "ffmpeg");
  std::ofstream(dir / "ffmpeg") << "#!/bin/sh\n";
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  // The executable is now in place, so each record fails by itself: a fractional size, a negative
  // size, then an empty file.
  for (const char* bad : {R"({"version":"7.1","installedAt":1,"sizeBytes":12.5})",
                          R"({"version":"7.1","installedAt":1,"sizeBytes":-1})", ""}) {
    std::ofstream(dir / "ffmpeg.json", std::ios::trunc) << bad;
    EXPECT_EQ(answer(app.call("convert_view")), none) << bad;
  }
  // A record may also be an array, read by position as version, installedAt and sizeBytes.
  std::ofstream(dir / "ffmpeg.json", std::ios::trunc) << R"(["7.1",1,2])";
  EXPECT_EQ(
      answer(app.call("convert_view")),
      R"({"ffmpeg":{"version":"7.1","installedAt":1,"sizeBytes":2,"system":false},"downloadBytes":81596952,)"
      R"("unavailable":)" +
          std::string(kNoDigest) + R"(,"items":[]})");

  EXPECT_EQ(answer(app.call("convert_ffmpeg_remove")), none);
  EXPECT_TRUE(app.wait_event("convert:changed", std::chrono::seconds(20)));
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

using zv::testing::answer;

TEST(ConvertHeadless, TheLibraryImportsAnOpusFileThroughAFlacProxy) {
  // Unlike the first test, this one skips when ffmpeg is not found.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs Debian's ffmpeg";
  HeadlessClient app({ZV_PROGRAM, {}, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path song = app.home() / "chanson.opus";
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -c:a libopus -y '" +
                         song.string() + "'")
                            .c_str()),
            0);
  JsonValue args = JsonValue::object();
  args.set("paths", JsonValue::Array{JsonValue(song.string())});
  auto job = app.call("library_import", args);
  ASSERT_TRUE(job && job->find("ok")) << answer(job);
  // The fallbacks differ, -1 here and -2 in the filter below, so two unreadable ids can never
  // match.
  const std::int64_t id = json_i64(*job->find("ok")).value_or(-1);
  // The import runs on after the call has answered. The filter passes over other jobs and the
  // queued and running states, but accepts any other state, so a failed job ends the wait and is
  // printed below instead of timing out.
  auto ev = app.wait_event("jobs:update", std::chrono::seconds(60), [id](const JsonValue& v) {
    const JsonValue* s = v.find("state");
    return json_i64(*v.find("id")).value_or(-2) == id && s && s->as_string() != "queued" &&
           s->as_string() != "running";
  });
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->find("state")->as_string(), "done") << json_write(*ev);
  const std::string list = answer(app.call("library_list"));
  EXPECT_NE(list.find("chanson.opus"), std::string::npos) << list;
  bool proxy = false;
  std::error_code ec;
  // With the error code, a missing proxies folder gives an empty walk instead of an exception, and
  // the test then fails on the proxy check.
  for (fs::recursive_directory_iterator it(app.home() / "zorvane-home" / "proxies", ec), end;
       !ec && it != end; it.increment(ec))
    proxy = proxy || it->path().extension() == ".flac";
  EXPECT_TRUE(proxy);
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
