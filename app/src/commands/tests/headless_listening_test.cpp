// Listening projects through the real program: the repair, loop and playlist projects found again by
// their origin and refreshed with the newest output, the generic open-by-origin request, and the refusal
// while another project holds unsaved changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Settings handed to repair_start by repair(). Every stage except clicks is switched off, but each
// still carries its full set of values. The text is parsed with value() and no check, so an edit
// must leave it valid JSON.
const char* kClicksOnly =
    R"({"clicks":{"on":true,"sensitivity":0.3},"crackle":{"on":false,"sensitivity":0.5},)"
    R"("hum":{"on":false,"mains":"auto","harmonics":4},"rumble":{"on":false,"cutoffHz":80},)"
    R"("noise":{"on":false,"reductionDb":12,"sensitivity":0.5},)"
    R"("hiss":{"on":false,"reductionDb":6,"fromHz":6000},"noiseSample":null})";

// Returns a reference into the view, so the reply must be held in a variable for as long as the
// tracks are used. Both lookups are dereferenced unchecked, so pass a project view and not an
// error or a null answer.
const JsonValue& tracks(const JsonValue& view) {
  return *view.find("document")->find("tracks");
}

std::vector<std::string> track_names(const JsonValue& view) {
  std::vector<std::string> out;
  for (const auto& t : tracks(view).as_array()) out.push_back(t.find("name")->as_string());
  return out;
}

// "mute/solo" of each track, as "10" for muted and not solo.
std::vector<std::string> mute_solo(const JsonValue& view) {
  std::vector<std::string> out;
  for (const auto& t : tracks(view).as_array())
    out.push_back(std::string(t.find("mute")->as_bool() ? "1" : "0") +
                  (t.find("solo")->as_bool() ? "1" : "0"));
  return out;
}

// The index is the track's position in the document, so the path checks below also pin the track
// order.
std::string source_path(const JsonValue& view, std::size_t i) {
  return tracks(view).as_array().at(i).find("source")->find("path")->as_string();
}

// Directory iteration has no defined order, so the list is sorted to make comparisons and
// entries(...)[0] repeatable. With the error code passed in, a folder that does not exist gives an
// empty list instead of an exception.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Adds to the project fixture the two kinds of output that listening projects point at. Repairs
// come from a real job run by the program, while playlist renders are laid down by hand on disk.
// The path helpers let a test see which outputs were kept or pruned.
class Listening : public ProjectHeadless {
 protected:
  // One finished repair of the file.
  void repair(std::int64_t id) {
    // The command answers with a job id while the work goes on, so the result has to be awaited
    // through events.
    const std::int64_t job =
        num(ok("repair_start", obj({{"fileId", id}, {"settings", json_parse(kClicksOnly).value()}})));
    // Matching the id keeps an update of another job, such as an earlier repair in the same test,
    // from ending the wait. Accepting "failed" as well lets a broken repair show at once, with its
    // event printed below, instead of after the 120 s timeout.
    auto done = current().wait_event("jobs:update", 120s, [job](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return num(*v.find("id")) == job && (s == "done" || s == "failed");
    });
    // A failed ASSERT returns from this helper alone; the calling test carries on and meets the
    // missing run in its own checks.
    ASSERT_TRUE(done) << current().stderr_text();
    ASSERT_EQ(done->find("state")->as_string(), "done") << json_write(*done);
  }
  // A run folder is named by the first 16 characters of the hash, whereas the project's origin
  // carries the whole hash.
  fs::path runs_of(const std::string& sha) { return app.data_root() / "repairs" / sha.substr(0, 16); }
  fs::path plans() { return app.data_root() / "playlists"; }
  // Fakes a finished render. The value of at serves both as the folder name and as renderedAt, so
  // a larger number is a newer render: render("mix-1", 2000) fills playlists/mix-1/2000.
  void render(const std::string& id, std::int64_t at) {
    const fs::path dir = plans() / id / std::to_string(at);
    // The audio goes first because an ofstream does not create folders: render.json can be written
    // only once dir exists.
    write_wav(dir / "mix.wav", 0.5, 330.0);
    std::ofstream(dir / "render.json")
        << R"({"plan":{"id":")" << id << R"(","rate":44100,"segments":[]},"dir":")" << dir.string()
        << R"(","duration":0.5,"peakDb":-6.0,"renderedAt":)" << at << "}";
  }
  // Equal times before and after a request are the evidence that project.json was not written
  // again.
  fs::file_time_type saved_time(const JsonValue& view) {
    return fs::last_write_time(fs::path(view.find("path")->as_string()) / "project.json");
  }
};

TEST_F(Listening, RepairProjectFollowsTheNewestRunAndResetsTheListeningMix) {
  const std::int64_t id = one_file("a.wav");
  const std::string sha = sha_of(id);
  const auto args = [&](JsonValue names) { return obj({{"fileId", id}, {"name", "R"}, {"names", names}}); };

  // No repair has run yet, so the project holds the original alone, and it is already saved on
  // disk when the answer arrives.
  JsonValue v = ok("repair_project", args(JsonValue::object()));
  EXPECT_EQ(track_names(v), std::vector<std::string>{"original"});
  EXPECT_EQ(v.find("document")->find("origin")->as_string(), "sendra-mend:" + sha);
  EXPECT_FALSE(v.find("dirty")->as_bool());
  EXPECT_TRUE(fs::exists(fs::path(v.find("path")->as_string()) / "project.json"));

  repair(id);
  // "repaired" names a track about to be added, "unused" matches no track and has no effect, and
  // the third track, given no name here, falls back to "removed".
  v = ok("repair_project", args(obj({{"repaired", "Réparé"}, {"unused", "x"}})));
  EXPECT_EQ(track_names(v), (std::vector<std::string>{"original", "Réparé", "removed"}));
  // Only the repaired track sounds at first; the original and the removed part are there but
  // muted.
  EXPECT_EQ(mute_solo(v), (std::vector<std::string>{"10", "00", "10"}));
  EXPECT_FALSE(v.find("dirty")->as_bool());
  ASSERT_EQ(entries(runs_of(sha)).size(), 1u);
  // Kept to prove later that the second repair moved the project to a different run.
  const fs::path first_run = entries(runs_of(sha))[0];
  EXPECT_EQ(source_path(v, 1), (first_run / "repaired.wav").string());
  EXPECT_EQ(source_path(v, 2), (first_run / "removed.wav").string());

  // Asking again with nothing new changes nothing, writes nothing and removes no run.
  const auto saved = saved_time(v);
  // The names are empty this time, yet the answer must match v to the byte: "Réparé" stays, since
  // names serve tracks being created and not those already present.
  const JsonValue again = ok("repair_project", args(JsonValue::object()));
  EXPECT_EQ(json_write(again), json_write(v));
  EXPECT_EQ(saved_time(again), saved);
  EXPECT_EQ(entries(runs_of(sha)), std::vector<fs::path>{first_run});

  // Closed, it is found again in the projects folder by its origin, not made anew.
  ASSERT_TRUE(ok("project_close", obj({{"discard", false}})).is_null());
  EXPECT_EQ(ok("repair_project", args(JsonValue::object())).find("path")->as_string(),
            v.find("path")->as_string());
  // A single folder shows that the request reopened the project rather than creating a second one.
  EXPECT_EQ(entries(projects()).size(), 1u);

  // The user renames the repaired track, solos the original and deletes the removed one: roles come
  // from the sources, so the renamed track is relinked and the removed one comes back.
  JsonValue doc = *v.find("document");
  // v was taken before the close, but the same project is open again with the same content, so its
  // document can still be the base for the edits.
  at(doc, "tracks").as_array().pop_back();
  doc = with_track_member(doc, 0, "solo", true);
  doc = with_track_member(doc, 1, "name", "Mon mix");
  doc = with_track_member(doc, 1, "mute", true);
  apply(doc, std::nullopt);

  repair(id);
  v = ok("repair_project", args(obj({{"removed", "Retiré"}})));
  // The user's "Mon mix" survives the refresh, while the recreated track takes the name passed in
  // this request.
  EXPECT_EQ(track_names(v), (std::vector<std::string>{"original", "Mon mix", "Retiré"}));
  // The solo on the original and the mute on the repaired track are both undone, back to the mix
  // of a new project.
  EXPECT_EQ(mute_solo(v), (std::vector<std::string>{"10", "00", "10"}));
  // The refresh had something to change, so the project ends up saved, with the user's rename
  // included. The loops test below shows the opposite case.
  EXPECT_FALSE(v.find("dirty")->as_bool());
  const auto left = entries(runs_of(sha));
  ASSERT_EQ(left.size(), 1u);
  // Once the project points at the new run, the old one is deleted; the run left must be the one
  // repair_result reports.
  EXPECT_NE(left[0], first_run);
  EXPECT_EQ(source_path(v, 1), (left[0] / "repaired.wav").string());
  EXPECT_EQ(source_path(v, 2), (left[0] / "removed.wav").string());
  const JsonValue result = ok("repair_result", obj({{"fileId", id}}));
  ASSERT_TRUE(result.is_object()) << json_write(result);
  EXPECT_EQ(result.find("dir")->as_string(), left[0].string());
}

TEST_F(Listening, LoopsProjectWithoutSeparationHoldsTheOriginalAndKeepsUnsavedEditsUnsaved) {
  const std::int64_t id = one_file("a.wav");
  const JsonValue args = obj({{"fileId", id}, {"name", "L"}, {"names", obj({{"original", "Source"}})}});
  JsonValue v = ok("loops_project", args);
  EXPECT_EQ(track_names(v), std::vector<std::string>{"Source"});
  EXPECT_EQ(v.find("document")->find("origin")->as_string(), "tessor-slicer:" + sha_of(id));
  EXPECT_FALSE(v.find("dirty")->as_bool());

  const auto saved = saved_time(v);
  // Leaves an unsaved gain change in the open project, which the next request then finds by its
  // origin.
  apply(with_track_member(*v.find("document"), 0, "gainDb", -3.0), std::nullopt);
  v = ok("loops_project", args);
  // With no newer output to link, the request must not save on the user's behalf: the project
  // stays dirty and project.json keeps its time.
  EXPECT_TRUE(v.find("dirty")->as_bool());
  EXPECT_EQ(saved_time(v), saved);
  EXPECT_EQ(entries(projects()).size(), 1u);
}

TEST_F(Listening, PlaylistProjectPlaysTheNewestRenderAndPrunesTheOthers) {
  // A saved project left open as a witness: the failed requests below must neither replace it nor
  // add a folder.
  const JsonValue other = ok("project_create", obj({{"name", "Autre"}}));
  const JsonValue args = obj({{"id", "mix-1"}, {"name", "P"}, {"track", "Mix"}});
  EXPECT_EQ(err("playlist_project", args), R"({"code":"playlist.notRendered","params":{}})");
  // The id becomes a folder name below playlists, so separators and dots are refused, as are
  // capitals, spaces and an empty id; "mix-1" passes.
  for (const char* bad : {"Mix", "a/b", "a.b", "a b", "a\\b", ""})
    EXPECT_EQ(err("playlist_project", obj({{"id", bad}, {"name", "P"}, {"track", "Mix"}})),
              R"({"code":"playlist.invalid","params":{}})")
        << bad;
  EXPECT_EQ(ok("project_current").find("path")->as_string(), other.find("path")->as_string());
  EXPECT_EQ(entries(projects()).size(), 1u);

  render("mix-1", 1000);
  render("mix-1", 2000);
  JsonValue v = ok("playlist_project", args);
  EXPECT_EQ(track_names(v), std::vector<std::string>{"Mix"});
  EXPECT_EQ(source_path(v, 0), (plans() / "mix-1" / "2000" / "mix.wav").string());
  EXPECT_EQ(v.find("document")->find("origin")->as_string(), "rondel-mix:mix-1");
  EXPECT_FALSE(v.find("dirty")->as_bool());
  // Of the renders 1000 and 2000 the project takes 2000, and 1000 is removed because no project
  // plays it.
  EXPECT_EQ(entries(plans() / "mix-1"), std::vector<fs::path>{plans() / "mix-1" / "2000"});

  EXPECT_EQ(json_write(ok("playlist_project", args)), json_write(v));

  render("mix-1", 3000);
  // The track already exists, so the new name is ignored and just its source moves from 2000 to
  // 3000.
  v = ok("playlist_project", obj({{"id", "mix-1"}, {"name", "P"}, {"track", "Autre nom"}}));
  EXPECT_EQ(track_names(v), std::vector<std::string>{"Mix"});
  EXPECT_EQ(source_path(v, 0), (plans() / "mix-1" / "3000" / "mix.wav").string());
  EXPECT_FALSE(v.find("dirty")->as_bool());
  EXPECT_EQ(entries(plans() / "mix-1"), std::vector<fs::path>{plans() / "mix-1" / "3000"});
}

TEST_F(Listening, ANewerRenderKeepsTheOlderMixACopyOfTheProjectPlays) {
  const JsonValue args = obj({{"id", "mix-1"}, {"name", "P"}, {"track", "Mix"}});
  render("mix-1", 1000);
  const JsonValue first = ok("playlist_project", args);
  const fs::path old_mix = plans() / "mix-1" / "1000" / "mix.wav";
  ASSERT_EQ(source_path(first, 0), old_mix.string());
  // The user duplicates the listening project: the copy plays the same mix and carries the same origin.
  const std::string copy =
      ok("project_duplicate", obj({{"path", first.find("path")->as_string()}})).as_string();

  render("mix-1", 2000);
  const JsonValue v = ok("playlist_project", args);
  EXPECT_EQ(source_path(v, 0), (plans() / "mix-1" / "2000" / "mix.wav").string());
  // The older render goes, but for the mix the other project still names.
  EXPECT_EQ(entries(plans() / "mix-1"),
            (std::vector<fs::path>{plans() / "mix-1" / "1000", plans() / "mix-1" / "2000"}));
  // render.json is gone from the old folder and the mix alone remains, so 1000 no longer counts as
  // a render and playlist_latest answers 2000.
  EXPECT_EQ(entries(plans() / "mix-1" / "1000"), std::vector<fs::path>{old_mix});
  EXPECT_EQ(ok("playlist_latest", obj({{"id", "mix-1"}})).find("renderedAt")->as_double(), 2000);

  // Whichever of the two the origin found, the other one opens with its track in place.
  const std::string other = v.find("path")->as_string() == copy ? first.find("path")->as_string() : copy;
  ASSERT_TRUE(ok("project_close", obj({{"discard", false}})).is_null());
  const JsonValue reopened = ok("project_open", obj({{"path", other}}));
  EXPECT_EQ(source_path(reopened, 0), old_mix.string());
  EXPECT_EQ(json_write(*reopened.find("missing")), "[]");
}

TEST_F(Listening, ForgettingAPlanKeepsTheMixAProjectPlays) {
  const JsonValue args = obj({{"id", "mix-1"}, {"name", "P"}, {"track", "Mix"}});
  render("mix-1", 1000);
  // A second plan that no project plays, used at the end to show a complete removal.
  render("other", 1000);
  const JsonValue v = ok("playlist_project", args);
  const fs::path mix = plans() / "mix-1" / "1000" / "mix.wav";
  ASSERT_EQ(source_path(v, 0), mix.string());
  const std::string kept = R"({"kept":[")" + mix.string() + R"("]})";

  // Open, then closed and known only from its folder: the project's track stays where it points.
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (!open) {
      ASSERT_TRUE(ok("project_close", obj({{"discard", false}})).is_null());
    }
    // The second pass forgets a plan already stripped to its mix, and must give the same answer
    // and keep the same file.
    EXPECT_EQ(json_write(ok("playlist_forget", obj({{"id", "mix-1"}}))), kept);
    EXPECT_TRUE(fs::exists(mix));
    EXPECT_EQ(entries(plans() / "mix-1" / "1000"), std::vector<fs::path>{mix});
    // Without render.json the kept mix is no longer a render, so the plan has no latest one.
    EXPECT_TRUE(ok("playlist_latest", obj({{"id", "mix-1"}})).is_null());
  }
  const JsonValue reopened = ok("project_open", obj({{"path", v.find("path")->as_string()}}));
  EXPECT_EQ(json_write(*reopened.find("missing")), "[]");

  // A plan no project uses goes whole.
  EXPECT_EQ(json_write(ok("playlist_forget", obj({{"id", "other"}}))), R"({"kept":[]})");
  EXPECT_FALSE(fs::exists(plans() / "other"));
}

TEST_F(Listening, OpenOriginOpensTheNewestFolderOfTheKeyUnchanged) {
  write_wav(media / "a.wav", 0.5, 440);
  write_wav(media / "b.wav", 0.5, 660);
  const auto ids = import({media / "a.wav", media / "b.wav"});
  const auto args = [](const char* origin, const char* name, std::vector<std::int64_t> files) {
    JsonValue a = JsonValue::array();
    for (auto f : files) a.push(JsonValue(f));
    return obj({{"origin", origin}, {"name", name}, {"fileIds", a}});
  };

  // The ids are passed in reverse of the import order to show that tracks follow fileIds: b, then
  // a.
  const JsonValue first = ok("project_open_origin", args("demo:x", "O", {ids[1], ids[0]}));
  EXPECT_EQ(track_names(first), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(first.find("dirty")->as_bool());
  ASSERT_TRUE(ok("project_close", obj({{"discard", false}})).is_null());

  // A second folder of the same key, made later.
  const fs::path copy = projects() / "O2.zorvane";
  fs::copy(first.find("path")->as_string(), copy, fs::copy_options::recursive);
  // The recursive copy also takes along a .lock file if the first folder has one; remove does
  // nothing when there is none.
  fs::remove(copy / ".lock");
  JsonValue doc = json_parse(read_text(copy / "project.json")).value();
  // The copy starts with the same createdAt as the first folder, so adding 1000 is what makes it
  // the newer of the two.
  doc.set("createdAt", num(*doc.find("createdAt")) + 1000);
  doc.set("name", "O2");
  std::ofstream(copy / "project.json", std::ios::trunc) << json_write(doc);

  // A project with this origin exists, so the name "Z" and the single file id are ignored: the
  // answer still has both tracks.
  const JsonValue opened = ok("project_open_origin", args("demo:x", "Z", {ids[0]}));
  EXPECT_EQ(opened.find("path")->as_string(), copy.string());
  EXPECT_EQ(track_names(opened), (std::vector<std::string>{"b", "a"}));

  const std::size_t folders = entries(projects()).size();
  // No project has the origin demo:y, so one would have to be created, but 999 is not an imported
  // file. The failure must leave no folder behind and keep the current project open.
  EXPECT_EQ(code("project_open_origin", args("demo:y", "Y", {ids[0], 999})), "store.error");
  EXPECT_EQ(entries(projects()).size(), folders);
  EXPECT_EQ(ok("project_current").find("path")->as_string(), copy.string());
}

TEST_F(Listening, NoneReplacesAProjectWithUnsavedChanges) {
  const std::int64_t id = one_file("a.wav");
  const JsonValue other = ok("project_create", obj({{"name", "Autre"}}));
  // Adding a track without saving is what makes "Autre" dirty.
  add_tracks({id});
  // Gives playlist_project a render to use, so that its refusal comes from the unsaved changes and
  // not from playlist.notRendered.
  render("mix-1", 1000);
  const std::size_t folders = entries(projects()).size();
  // The refusal names the project holding the changes, not the one being asked for, and is the
  // same for all four commands.
  const std::string unsaved = R"({"code":"project.unsaved","params":{"name":"Autre"}})";
  JsonValue file_ids = JsonValue::array();
  file_ids.push(JsonValue(id));
  const std::pair<const char*, JsonValue> calls[] = {
      {"repair_project", obj({{"fileId", id}, {"name", "R"}, {"names", JsonValue::object()}})},
      {"loops_project", obj({{"fileId", id}, {"name", "L"}, {"names", JsonValue::object()}})},
      {"playlist_project", obj({{"id", "mix-1"}, {"name", "P"}, {"track", "Mix"}})},
      {"project_open_origin", obj({{"origin", "demo:x"}, {"name", "O"}, {"fileIds", file_ids}})},
  };
  for (const auto& [cmd, args] : calls) {
    EXPECT_EQ(err(cmd, args), unsaved) << cmd;
    EXPECT_EQ(entries(projects()).size(), folders) << cmd;
    const JsonValue now = ok("project_current");
    EXPECT_EQ(now.find("path")->as_string(), other.find("path")->as_string()) << cmd;
    EXPECT_TRUE(now.find("dirty")->as_bool()) << cmd;
  }
  // The refused playlist request must not have pruned the render either.
  EXPECT_EQ(entries(plans() / "mix-1").size(), 1u);
}

}  // namespace
}  // namespace zv
