// A NUL inside a path argument, through the real program: the system call would name the shorter path
// before it (".../evil.desktop\0.txt" passed the ".txt" check and created "evil.desktop"), so every path
// argument and every path in a record argument is refused as the call is read, before a body runs.
// A relative path argument likewise: it would name whatever lies below the program's working folder.
#include <gtest/gtest.h>

#include "app/src/commands/tests/headless_project_fixture.h"

namespace zv::testing {
namespace {

const std::string kNul(1, '\0');

std::string refusal(const std::string& key, const std::string& cmd) {
  return "\"invalid args `" + key + "` for command `" + cmd +
         "`: nom de fichier contenant un caractère nul\"";
}

TEST_F(ProjectHeadless, ANulInAnyPathArgumentIsRefusedBeforeTheBodyRuns) {
  const fs::path folder = ok("project_create", obj({{"name", "Demo"}})).find("path")->as_string();
  const fs::path home = app.home();
  const JsonValue mp3 = obj({{"codec", "mp3"},
                             {"bitrate", JsonValue(192)},
                             {"sampleRate", JsonValue()},
                             {"depth", "s16"},
                             {"channels", "keep"},
                             {"compression", JsonValue(5)}});
  write_wav(home / "chanson.wav", 0.2);
  JsonValue files = JsonValue::array();
  files.push(JsonValue((home / "chanson.wav").string()));
  JsonValue nul_files = JsonValue::array();
  nul_files.push(JsonValue((home / "chanson.wav").string() + kNul + "x"));
  JsonValue midi = JsonValue::array();
  for (int b : {'M', 'T', 'h', 'd'}) midi.push(JsonValue(b));
  JsonValue settings = ok("settings_get");
  settings.set("exportsDir", home.string() + kNul + "/ailleurs");

  struct Case {
    std::string cmd;
    JsonValue args;
    std::string key;
    fs::path must_not_exist;  // what the shorter path would have created
  };
  const Case cases[] = {
      {"file_save_text", obj({{"path", (home / "evil.desktop").string() + kNul + ".txt"}, {"content", "x"}}),
       "path", home / "evil.desktop"},
      {"file_save_midi", obj({{"path", (home / "evil.sh").string() + kNul + ".mid"}, {"bytes", midi}}),
       "path", home / "evil.sh"},
      {"project_export",
       obj({{"path", folder.string()},
            {"dest", (home / "x.zip").string() + kNul + ".zip"},
            {"withSources", JsonValue(false)}}),
       "dest", home / "x.zip"},
      {"project_open", obj({{"path", folder.string() + kNul + "/autre"}}), "path", {}},
      {"convert_start",
       obj({{"request", obj({{"files", files}, {"options", mp3}, {"dest", home.string() + kNul + "x"}})}}),
       "request",
       {}},
      {"convert_start", obj({{"request", obj({{"files", nul_files}, {"options", mp3}})}}), "request", {}},
      {"settings_update", obj({{"settings", settings}}), "settings", {}},
  };
  const std::size_t jobs = ok("jobs_list").as_array().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const auto r = current().call(c.cmd, c.args, 10s);
    ASSERT_TRUE(r && r->find("err")) << (r ? json_write(*r) : "no answer");
    const std::string got = json_write(*r->find("err"));
    if (c.key == "settings") {
      EXPECT_NE(got.find("nom de fichier contenant un caractère nul"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, refusal(c.key, c.cmd));
    }
    if (!c.must_not_exist.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.must_not_exist)));
    }
  }
  EXPECT_EQ(ok("jobs_list").as_array().size(), jobs);
  EXPECT_NE(ok("settings_get").find("exportsDir")->as_string(), settings.find("exportsDir")->as_string());

  // The conversion that used to spin at full load, uncancellable, holding back every later one: the next
  // conversion is taken and ends.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return;
  const std::int64_t id =
      num(ok("convert_start", obj({{"request", obj({{"files", files}, {"options", mp3}})}})));
  auto end = current().wait_event("jobs:update", 60s, [id](const JsonValue& v) {
    return num(*v.find("id")) == id && v.find("state")->as_string() == "done";
  });
  EXPECT_TRUE(end) << current().stderr_text();
  EXPECT_TRUE(fs::is_regular_file(home / "chanson.mp3"));
}

// A desktop program's working folder is nothing the user chose: ".." imported the files of whatever
// folder lay above it, and a relative project path opened (or forgot, renamed, copied) a project there.
// Every path argument that is not absolute is refused as the call is read; the destinations whose
// commands refuse a relative path with their own code keep it.
TEST_F(ProjectHeadless, ARelativePathArgumentIsRefusedBeforeTheBodyRuns) {
  const fs::path folder = ok("project_create", obj({{"name", "Demo"}})).find("path")->as_string();
  const fs::path home = app.home();
  write_wav(home / "chanson.wav", 0.2);
  const std::int64_t file = import({home / "chanson.wav"})[0];
  const std::string track = ok("project_add_tracks", obj({{"fileIds", JsonValue::Array{JsonValue(file)}}}))
                                .find("document")
                                ->find("tracks")
                                ->as_array()[0]
                                .find("id")
                                ->as_string();
  auto list = [](std::initializer_list<std::string> items) {
    JsonValue a = JsonValue::array();
    for (const auto& i : items) a.push(JsonValue(i));
    return a;
  };
  struct Case {
    std::string cmd;
    JsonValue args;
    std::string key;
    std::string path;  // the relative path named in the refusal
  };
  const std::string abs_song = (home / "chanson.wav").string();
  const Case cases[] = {
      {"library_import", obj({{"paths", list({".."})}}), "paths", ".."},
      {"library_import", obj({{"paths", list({abs_song, "musique/chanson.wav"})}}), "paths",
       "musique/chanson.wav"},
      {"library_set_cover", obj({{"ids", JsonValue::Array{JsonValue(file)}}, {"image", "pochette.png"}}),
       "image", "pochette.png"},
      {"project_open", obj({{"path", "."}}), "path", "."},
      {"project_open", obj({{"path", ""}}), "path", ""},
      {"project_open", obj({{"path", "Documents/ZORVANE/Projets/Demo.zorvane"}}), "path",
       "Documents/ZORVANE/Projets/Demo.zorvane"},
      {"project_rename", obj({{"path", "Demo.zorvane"}, {"name", "Autre"}}), "path", "Demo.zorvane"},
      {"project_duplicate", obj({{"path", "Demo.zorvane"}}), "path", "Demo.zorvane"},
      {"project_forget", obj({{"path", "Demo.zorvane"}}), "path", "Demo.zorvane"},
      {"project_relink", obj({{"trackId", track}, {"path", "chanson.wav"}, {"force", JsonValue(true)}}),
       "path", "chanson.wav"},
      {"project_import", obj({{"archive", "demo.zip"}}), "archive", "demo.zip"},
      {"project_export",
       obj({{"path", "Demo.zorvane"},
            {"dest", (home / "demo.zip").string()},
            {"withSources", JsonValue(false)}}),
       "path", "Demo.zorvane"},
      {"project_render",
       obj({{"path", "Demo.zorvane"},
            {"dest", (home / "mix.wav").string()},
            {"format", "pcm16"},
            {"rate", JsonValue(48000)}}),
       "path", "Demo.zorvane"},
      {"master_measure", obj({{"path", "Demo.zorvane"}}), "path", "Demo.zorvane"},
      {"ai_export_stems", obj({{"dir", "ai-stems/x"}, {"dest", home.string()}, {"names", obj({})}}), "dir",
       "ai-stems/x"},
      {"ai_export_stems", obj({{"dir", (home / "x").string()}, {"dest", "."}, {"names", obj({})}}), "dest",
       "."},
      {"ai_separation_project", obj({{"dir", "x"}, {"name", "n"}, {"names", obj({})}}), "dir", "x"},
      {"convert_reveal", obj({{"path", "chanson.mp3"}}), "path", "chanson.mp3"},
  };
  const std::size_t jobs = ok("jobs_list").as_array().size();
  const std::string library = json_write(ok("library_list"));
  const std::string open = json_write(ok("project_current"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.key + " " + c.path);
    const auto r = current().call(c.cmd, c.args, 10s);
    ASSERT_TRUE(r && r->find("err")) << (r ? json_write(*r) : "no answer");
    EXPECT_EQ(json_write(*r->find("err")), "\"invalid args `" + c.key + "` for command `" + c.cmd +
                                               "`: chemin relatif refusé : « " + c.path +
                                               " » (un chemin complet commence par « / »)\"");
  }
  EXPECT_EQ(ok("jobs_list").as_array().size(), jobs);
  EXPECT_EQ(json_write(ok("library_list")), library);
  EXPECT_EQ(json_write(ok("project_current")), open);
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace zv::testing
