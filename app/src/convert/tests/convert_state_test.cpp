// The ffmpeg record and its presence, the system's ffmpeg, the build check, the view and the removal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "app/src/convert/convert_state.h"
#include "app/src/convert/ffmpeg_build.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Checks the path from files on disk to what the user is shown: the installation record is parsed
// strictly, counts only beside an executable, and takes precedence over an ffmpeg found on the
// search path. Programs are played by shell scripts that write_file creates in a temporary folder;
// it sets the mode with chmod after the file is closed, so the umask has no say. A ConvertState
// ties the parts together, carrying the installation folder, the search path and the item list
// that convert_view_body turns into JSON and ffmpeg_remove_body clears from disk in part.
void write_file(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// Laid out exactly as ffmpeg_info_to_text writes a record; its 1234 and 7.1 come back in the
// presence and view tests below.
const char* kValid =
    "{\n  \"version\": \"7.1\",\n  \"installedAt\": 1700000000000,\n  \"sizeBytes\": 1234\n}";

// Unknown members are passed over, whatever they hold, but a repeated or missing one refuses the
// record. The array form takes exactly three elements, and only white space may follow the value.
// A size must be a whole number from 0 up to the 64-bit limit: 18446744073709551616 is 2^64, one
// too many.
TEST(FfmpegInfo, ReadingIsStrict) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {kValid, true},
      {R"({"version":"7.1","installedAt":1,"sizeBytes":2,"extra":{"a":[1]}})", true},
      {R"(["7.1",1,2])", true},
      {"{\"version\":\"7.1\",\"installedAt\":1,\"sizeBytes\":2}  \n", true},
      {R"(["7.1",1])", false},
      {R"(["7.1",1,2,3])", false},
      {"", false},
      {R"({"version":"7.1","installedAt":1,"sizeBytes":2} x)", false},
      {R"({"version":"7.1","installedAt":1,"sizeBytes":12.5})", false},
      {R"({"version":"7.1","installedAt":1,"sizeBytes":-1})", false},
      {R"({"version":"7.1","installedAt":"1","sizeBytes":2})", false},
      {R"({"version":"7.1","version":"7.2","installedAt":1,"sizeBytes":2})", false},
      {R"({"version":"7.1","sizeBytes":2})", false},
      {R"({"version":"7.1","installedAt":1,"sizeBytes":18446744073709551616})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_info_from_text(c.text).ok(), c.ok) << c.text;
}

TEST(FfmpegInfo, WrittenPrettyInMemberOrderAndReadBack) {
  // The time is signed, so -5 survives the round trip, while a size of -1 is refused by the
  // reader.
  const FfmpegInfo info{"6.1.2", -5, 81596952};
  EXPECT_EQ(ffmpeg_info_to_text(info),
            "{\n  \"version\": \"6.1.2\",\n  \"installedAt\": -5,\n  \"sizeBytes\": 81596952\n}");
  auto back = ffmpeg_info_from_text(ffmpeg_info_to_text(info));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), info);
}

TEST(FfmpegInfo, PresenceNeedsTheRecordAndARegularExecutable) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "ffmpeg";
  EXPECT_FALSE(ffmpeg_info_read(dir));
  write_file(dir / "ffmpeg.json", kValid);
  EXPECT_FALSE(ffmpeg_info_read(dir)) << "no executable";
  fs::create_directories(dir / "ffmpeg");
  EXPECT_FALSE(ffmpeg_info_read(dir)) << "a folder named ffmpeg";
  fs::remove(dir / "ffmpeg");
  write_file(tmp.path() / "real-ffmpeg", "#!/bin/sh\n", 0755);
  // A link to a regular executable counts, so the check must look at the link's target and not at
  // the link itself.
  fs::create_symlink(tmp.path() / "real-ffmpeg", dir / "ffmpeg");
  auto info = ffmpeg_info_read(dir);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size_bytes, 1234u);
  // The fraction makes the record unreadable while the executable stays in place, and an
  // unreadable record means no installation.
  write_file(dir / "ffmpeg.json", R"({"version":"7.1","installedAt":1,"sizeBytes":12.5})");
  EXPECT_FALSE(ffmpeg_info_read(dir)) << "read anew at every call";
}

std::string version_text(const std::string& config) {
  return "ffmpeg version n7.1-3 Copyright (c) 2000-2026\r\nbuilt with gcc\n  configuration: " + config +
         "\nlibavutil\n";
}

std::string outcome(const AppResult<std::string>& r) {
  return r.ok() ? "version " + r.value() : json_write(apperror_to_json_value(r.error()));
}

// The tests run in the order version, licence, mp3lame, vorbis, and the first failure is the one
// reported. "--enable-nonfree" alone lacks both encoders too, yet answers convert.notLgpl.
// LicenceCheck::Any drops only the licence test: a text without a configuration still fails on the
// first encoder. The prefix must stand at the very start of the text, in lower case.
TEST(FfmpegBuild, CheckTakesTheVersionAndTestsTheConfigurationInOrder) {
  const std::string both = "--enable-libmp3lame --enable-libvorbis";
  const std::string bad_lame = R"({"code":"convert.badBuild","params":{"detail":"--enable-libmp3lame"}})";
  const std::string bad_version = R"({"code":"convert.badBuild","params":{"detail":"version"}})";
  struct Case {
    std::string text;
    LicenceCheck licence;
    std::string want;
  } cases[] = {
      {version_text(both), LicenceCheck::Lgpl, "version n7.1-3"},
      {version_text("--enable-gpl " + both), LicenceCheck::Lgpl, R"({"code":"convert.notLgpl","params":{}})"},
      {version_text("--enable-nonfree"), LicenceCheck::Lgpl, R"({"code":"convert.notLgpl","params":{}})"},
      {version_text("--enable-gpl " + both), LicenceCheck::Any, "version n7.1-3"},
      {version_text("--enable-libvorbis"), LicenceCheck::Lgpl, bad_lame},
      {version_text("--enable-libmp3lame"), LicenceCheck::Lgpl,
       R"({"code":"convert.badBuild","params":{"detail":"--enable-libvorbis"}})"},
      {"ffmpeg version 7.1\nlibavutil 59\n", LicenceCheck::Lgpl, bad_lame},
      {"", LicenceCheck::Lgpl, bad_version},
      {"ffmpeg version \n", LicenceCheck::Lgpl, bad_version},
      {"FFmpeg version 7.1\n", LicenceCheck::Lgpl, bad_version},
      {" ffmpeg version 7.1\n", LicenceCheck::Lgpl, bad_version},
      {"ffmpeg version 7.1", LicenceCheck::Any, bad_lame},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(ffmpeg_check_build(c.text, c.licence)), c.want) << c.text;
}

// A script standing for ffmpeg that prints `text` on -version and counts its starts in `count`.
void fake_ffmpeg(const fs::path& exe, const std::string& text, const fs::path& count) {
  // The text and the count path sit between single quotes in the script, so neither may contain
  // one; printf '%s' prints the text without expanding escapes. The flag is expected as the second
  // argument. The exit status is 0 in any case, so only the printed text can make a probe fail.
  write_file(exe,
             "#!/bin/sh\necho x >> '" + count.string() + "'\n[ \"$2\" = -version ] && printf '%s' '" + text +
                 "'\nexit 0\n",
             0755);
}

std::size_t lines_in(const fs::path& p) {
  // A file not yet created yields 0, since the first getline fails at once.
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

TEST(SystemFfmpeg, FirstPassingOnThePathServesAndAnInstalledBuildWins) {
  testing::TempDir tmp;
  const fs::path count = tmp.path() / "count";
  fake_ffmpeg(tmp.path() / "a" / "ffmpeg", "not ffmpeg at all", count);
  // Built with --enable-gpl and still accepted below: the licence that an installed build must
  // meet is not asked of the system's program.
  fake_ffmpeg(tmp.path() / "b" / "ffmpeg",
              version_text("--enable-gpl --enable-libmp3lame --enable-libvorbis"), count);
  fs::create_directories(tmp.path() / "c" / "ffmpeg");

  ConvertState state = ffmpeg_state_new(tmp.path() / "data" / "ffmpeg", ChangeNotifier());
  // In search order: a relative entry, c where ffmpeg is a folder, a whose program prints no
  // version line, an empty entry, and b, the first that passes.
  state.search_path = "relative:" + (tmp.path() / "c").string() + ":" + (tmp.path() / "a").string() +
                      "::" + (tmp.path() / "b").string();
  auto found = ffmpeg_system_find(state);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, tmp.path() / "b" / "ffmpeg");
  EXPECT_EQ(found->version, "n7.1-3");
  EXPECT_EQ(ffmpeg_exe_path(state), tmp.path() / "b" / "ffmpeg");

  // Unchanged files are not probed again.
  const std::size_t starts = lines_in(count);
  // One start for a and one for b; the other entries have nothing that can be run.
  EXPECT_EQ(starts, 2u);
  // The refusal of a is remembered as well as the success of b, otherwise the count would grow
  // here.
  EXPECT_TRUE(ffmpeg_system_find(state));
  EXPECT_EQ(lines_in(count), starts);

  JsonValue view = convert_view_body(state);
  EXPECT_EQ(
      json_write(view),
      R"({"ffmpeg":{"version":"n7.1-3","path":")" + (tmp.path() / "b" / "ffmpeg").string() +
          R"(","system":true},"downloadBytes":81596952,"unavailable":{"code":"modules.noDigest","params":{}},"items":[]})");

  // This script prints nothing on -version, so the 7.1 in the view can only come from the record:
  // an installed build is not probed again when the view is made.
  write_file(state.ffmpeg_dir / "ffmpeg", "#!/bin/sh\n", 0755);
  write_file(state.ffmpeg_dir / "ffmpeg.json", kValid);
  EXPECT_EQ(ffmpeg_exe_path(state), state.ffmpeg_dir / "ffmpeg");
  EXPECT_EQ(
      json_write(convert_view_body(state)),
      R"({"ffmpeg":{"version":"7.1","installedAt":1700000000000,"sizeBytes":1234,"system":false},"downloadBytes":81596952,"unavailable":{"code":"modules.noDigest","params":{}},"items":[]})");

  // With b off the search path and the installation gone, only the refused a is left. The earlier
  // find of b must not outlive the change of search_path.
  state.search_path = (tmp.path() / "a").string();
  fs::remove_all(state.ffmpeg_dir);
  EXPECT_FALSE(ffmpeg_exe_path(state));
}

TEST(SystemFfmpeg, ChildrenFindTheExecutablesFolderFirst) {
  const auto env = ffmpeg_child_environment("/opt/x/ffmpeg/ffmpeg");
  std::size_t found = 0;
  // Exactly one entry may carry the name, since with two it would be open which one the child
  // reads. Only the start of the value is compared, so an inherited list may follow the folder.
  for (const auto& e : env)
    if (e.starts_with("LD_LIBRARY_PATH=")) {
      ++found;
      EXPECT_TRUE(e.starts_with("LD_LIBRARY_PATH=/opt/x/ffmpeg")) << e;
    }
  EXPECT_EQ(found, 1u);
}

TEST(ConvertView, ItemsAndRemoval) {
  testing::TempDir tmp;
  std::atomic<int> changes = 0;
  EventEmitter emit = [&](const std::string& event, const std::string&) {
    if (event == "convert:changed") ++changes;
  };
  ConvertState state = ffmpeg_state_new(tmp.path() / "ffmpeg", ChangeNotifier("convert:changed", emit));
  state.search_path = "";
  EXPECT_EQ(
      json_write(convert_view_body(state)),
      R"({"ffmpeg":null,"downloadBytes":81596952,"unavailable":{"code":"modules.noDigest","params":{}},"items":[]})");

  // Nothing to remove is no error, and the change is announced.
  ASSERT_TRUE(ffmpeg_remove_body(state).ok());
  EXPECT_EQ(changes, 1);

  {
    // The items are shared and guarded by this mutex; the block ends the lock before
    // convert_view_body reads the list.
    std::lock_guard lock(*state.items_mutex);
    state.items->push_back({"/m/a.wav", "/m/a.mp3", ItemState::Done, std::nullopt});
    state.items->push_back(
        {"/m/b.wav", std::nullopt, ItemState::Failed,
         apperror_add_param_str(app_error_new("convert.sourceMissing"), "path", "/m/b.wav")});
  }
  EXPECT_EQ(
      json_write(convert_view_body(state)),
      R"({"ffmpeg":null,"downloadBytes":81596952,"unavailable":{"code":"modules.noDigest","params":{}},"items":[)"
      R"({"source":"/m/a.wav","output":"/m/a.mp3","state":"done","error":null},)"
      R"({"source":"/m/b.wav","output":null,"state":"failed","error":{"code":"convert.sourceMissing","params":{"path":"/m/b.wav"}}}]})");

  write_file(state.ffmpeg_dir / "ffmpeg", "#!/bin/sh\n", 0755);
  write_file(state.ffmpeg_dir / "ffmpeg.json", kValid);
  write_file(ffmpeg_download_dir(state.ffmpeg_dir) / "ffmpeg.zip", "zip");
  write_file(ffmpeg_staging_dir(state.ffmpeg_dir) / "ffmpeg", "#!/bin/sh\n");
  ASSERT_TRUE(ffmpeg_remove_body(state).ok());
  // Two folders went, but the removal announces itself once: the count goes from 1 to 2.
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(fs::exists(state.ffmpeg_dir));
  EXPECT_FALSE(fs::exists(ffmpeg_download_dir(state.ffmpeg_dir)));
  EXPECT_TRUE(fs::exists(ffmpeg_staging_dir(state.ffmpeg_dir) / "ffmpeg")) << "staging is not touched";
}

}  // namespace
}  // namespace zv
