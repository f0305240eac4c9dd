// The loop tool's listening project over the stems of a separation, with a stems provider of the test's
// own: the program has no separation storage to offer stems through yet.
#include <gtest/gtest.h>

#include "app/src/commands/call.h"
#include "app/src/commands/listening_commands.h"
#include "app/src/commands/tests/headless_project_fixture.h"
#include "app/src/core/json_parse.h"
#include "app/src/library/engine_decoder.h"
#include "app/src/library/library_service.h"
#include "app/src/player/player.h"
#include "app/src/playlist/playlists_state.h"
#include "app/src/project/project_service.h"
#include "app/src/repair/repairs_state.h"
#include "app/src/separation/models.h"
#include "app/src/settings/settings.h"
#include "app/src/store/library_files.h"

namespace zv::commands {
namespace {
namespace fs = std::filesystem;
using zv::testing::obj;
using zv::testing::write_wav;

using Stems = std::vector<std::pair<std::string, fs::path>>;

// Every test gets its own temporary folder, database and one library file. The stems provider
// reads the `stems` member each time it is called, so a test changes what the separation offers by
// assigning that member between two calls.
class LoopsStems : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X letters in place, so this must be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/zv-stems-XXXXXX";
    dir = ::mkdtemp(tmpl);
    store = open_database(dir / "zorvane.db").value();
    library = library_with_decoder(library_new(store, dir, dir / "cache", {}), library_engine_decoder());
    library = library_with_stems(std::move(library), [this](const std::string&) { return stems; });
    projects = projects_service_new(store, {});
    // The projects folder lies inside the temporary one, so TearDown's remove_all takes it away
    // too.
    settings.value.projects_dir = (dir / "Projets").string();
    repairs = repairs_state_new(dir, {});
    playlists = playlists_state_new(dir, {});

    const fs::path song = dir / "chanson.wav";
    write_wav(song, 0.5);
    ScannedFile f;
    f.path = song.string();
    f.sha256 = sha256_file(song, [] { return AppResult<void>{Ok{}}; }).value();
    f.format = "WAV";
    f.duration_ms = 500;
    f.sample_rate = 48000;
    f.channels = 2;
    file_id = library_insert_file(*store, f).value();
  }
  void TearDown() override {
    project_release_current(projects);
    fs::remove_all(dir);
  }

  // The answer of one call: the view or the error, as JSON.
  JsonValue loops_project(const JsonValue& names) {
    // The request is built by hand and given straight to the handler, without the shell's
    // dispatch.
    shell::CommandRequest req;
    req.name = "loops_project";
    req.payload.json = obj({{"fileId", file_id}, {"name", "L"}, {"names", names}});
    std::optional<shell::Answer> answer;
    // The responder writes to a local by reference, so the answer has to arrive before this method
    // returns; the EXPECT below catches a handler that has not answered by then.
    req.responder = shell::Responder([&answer](shell::Answer a) { answer = std::move(a); });
    Call call{*command_find("loops_project"), std::move(req), nullptr};
    ListeningContext ctx{projects, player, library, settings, repairs, playlists, separations};
    cmd_loops_project(ctx, call);
    EXPECT_TRUE(answer);
    if (!answer) return {};
    JsonValue v = json_parse(answer->text).value();
    // An answer of any other kind is wrapped under "error", which is what the tests look for.
    if (answer->kind != shell::Answer::Kind::OkJson) return obj({{"error", v}});
    return v;
  }
  static std::vector<std::string> names_of(const JsonValue& view) {
    std::vector<std::string> out;
    const JsonValue* doc = view.find("document");
    // Without a document the whole answer becomes the only name, so a failed comparison prints the
    // error itself.
    if (!doc) return {json_write(view)};
    for (const auto& t : doc->find("tracks")->as_array()) out.push_back(t.find("name")->as_string());
    return out;
  }
  fs::file_time_type saved(const JsonValue& view) {
    // Two equal times around a call show that the call did not write the project file again.
    return fs::last_write_time(fs::path(view.find("path")->as_string()) / "project.json");
  }

  fs::path dir;
  StoreHandle store;
  LibraryService library;
  ProjectService projects;
  Player player;  // no engine: the project is never loaded into one here
  SettingsState settings;
  RepairsState repairs;
  PlaylistsState playlists;
  AiState separations;
  Stems stems;
  std::int64_t file_id = 0;
};

// One project goes through four calls: no stems yet, two stems, the same two again, then a list
// with one that cannot be read.
TEST_F(LoopsStems, StemsOfALaterSeparationAreAddedOnceEach) {
  JsonValue v = loops_project(JsonValue::object());
  EXPECT_EQ(names_of(v), std::vector<std::string>{"original"});

  write_wav(dir / "sep" / "vocals.wav", 0.5, 220.0);
  write_wav(dir / "sep" / "drums.wav", 0.5, 110.0);
  write_wav(dir / "sep" / "bass.wav", 0.5, 55.0);
  stems = {{"vocals", dir / "sep" / "vocals.wav"}, {"drums", dir / "sep" / "drums.wav"}};
  // Only vocals is given a name, so drums keeps the provider's own.
  v = loops_project(obj({{"vocals", "Voix"}}));
  EXPECT_EQ(names_of(v), (std::vector<std::string>{"original", "Voix", "drums"}));
  EXPECT_FALSE(v.find("dirty")->as_bool());

  const auto written = saved(v);
  // With the same stems and no names, nothing is added twice, "Voix" is not renamed back and the
  // file is left alone.
  EXPECT_EQ(json_write(loops_project(JsonValue::object())), json_write(v));
  EXPECT_EQ(saved(v), written);

  // One stem fails its probe: the answer is its error, and the stem before it is not added either.
  stems.push_back({"bass", dir / "sep" / "bass.wav"});
  // other.wav is never written, so its probe fails, while bass.wav before it is a good file.
  stems.push_back({"other", dir / "sep" / "other.wav"});
  const JsonValue failed = loops_project(JsonValue::object());
  ASSERT_TRUE(failed.find("error")) << json_write(failed);
  // Read from the service and not through the command, which would only fail again.
  const auto now = project_current_view(projects);
  ASSERT_TRUE(now);
  EXPECT_EQ(names_of(project_view_json(*now)), (std::vector<std::string>{"original", "Voix", "drums"}));
}

}  // namespace
}  // namespace zv::commands
