// Autosave, recovery and versions through the real program: the publisher's "project:state" after an
// edit and its silence otherwise, a failed autosave, a crash and the offer at the next start, the exit
// of a dirty or clean project, and the versions a save or the user creates and their restore.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "app/src/project/document_json.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;

const char* const kNotOpen = R"({"code":"project.notOpen","params":{}})";
const char* const kVersionNotFound = R"({"code":"project.versionNotFound","params":{}})";

// A document that does not decode fails the test but yields an empty `Document`, so the caller can
// go on without reading the value of an error.
Document decoded(const JsonValue& doc) {
  auto d = document_decode(doc);
  EXPECT_TRUE(d.ok());
  return d.ok() ? d.value() : Document{};
}

// A document JSON value in the bytes project files hold.
std::string pretty(const JsonValue& doc) {
  // Decoding and serializing again gives the key order and spacing of the project writer, so an
  // answer can be compared with a file byte for byte.
  return document_serialize_pretty(decoded(doc));
}

Document file_document(const fs::path& file) {
  auto v = json_parse(read_text(file));
  EXPECT_TRUE(v.ok()) << file;
  return v.ok() ? decoded(v.value()) : Document{};
}

// With the error code passed in, a missing history folder counts as zero files and does not throw.
// Subfolders are not counted.
std::size_t history_files(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder / "history", ec)) n += e.is_regular_file();
  return n;
}

// Milliseconds since the epoch on the wall clock, the scale of a version's `savedAt`. Elapsed time
// is measured with the steady `Clock` instead.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Adds to the project fixture a count of autosave events and the folder of the created project.
// `create` must run before `autosave()` means anything, because it fills `folder`; the value
// survives a restart, so a test can reopen the same project.
class AutosaveHeadless : public ProjectHeadless {
 protected:
  std::size_t states() { return current().events("project:state").size(); }

  // Waits (generously) until `n` "project:state" events have come; answers the last.
  std::optional<JsonValue> wait_states(std::size_t n) {
    // Up to 600 looks 25 ms apart, about 15 seconds. `n` counts from 1: for 2 the answer is
    // `all[1]`, even if more events have come by then.
    for (int i = 0; i < 600; ++i) {
      const auto all = current().events("project:state");
      if (all.size() >= n) return all[n - 1];
      std::this_thread::sleep_for(25ms);
    }
    return std::nullopt;
  }

  JsonValue create(const std::string& name) {
    const JsonValue v = ok("project_create", obj({{"name", name}}));
    folder = v.find("path")->as_string();
    return v;
  }
  fs::path autosave() const { return folder / "autosave.json"; }

  fs::path folder;
};

TEST_F(AutosaveHeadless, AnEditIsAutosavedOnceAfterTwoQuietSeconds) {
  // Nothing open, then open and clean: nothing to send.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(states(), 0u);
  const JsonValue doc = *create("Demo").find("document");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(states(), 0u);

  const auto sent = Clock::now();
  const JsonValue applied =
      *apply(with_member(doc, "masterDb", JsonValue(-3.0)), std::nullopt).find("document");
  // An event seen before 2 s have passed since the request was sent came too early.
  for (;;) {
    // The count is read before the clock. In the other order, a pause between the two reads could
    // let an event that came in good time look early. The limit of 1900 ms stays 100 ms below the
    // two seconds.
    const std::size_t seen = states();
    if (Clock::now() >= sent + 1900ms) break;
    ASSERT_EQ(seen, 0u) << "autosaved before two quiet seconds";
    std::this_thread::sleep_for(50ms);
  }
  const auto state = wait_states(1);
  ASSERT_TRUE(state) << current().stderr_text();
  EXPECT_TRUE(state->find("dirty")->as_bool());
  EXPECT_TRUE(state->find("autosavedAt")->is_integer());
  EXPECT_TRUE(state->find("autosaveError")->is_null());
  // The event carries the document in compact form and the file in pretty form; both must equal
  // what the edit answered.
  EXPECT_EQ(json_write(*state->find("document")), json_write(applied));
  EXPECT_EQ(read_text(autosave()), pretty(applied));

  // Nothing changes: nothing more is sent.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(states(), 1u);
  EXPECT_EQ(current().close_and_wait(), 0);
}

TEST_F(AutosaveHeadless, AFailedAutosaveIsReportedAndNotRetriedBeforeTheNextEdit) {
  const JsonValue doc = *create("Demo").find("document");
  // A folder with something in it takes the autosave file's name, so the file can be neither
  // opened for writing nor renamed into place.
  fs::create_directories(autosave() / "occupé");
  apply(with_member(doc, "masterDb", JsonValue(-1.0)), std::nullopt);
  const auto failed = wait_states(1);
  ASSERT_TRUE(failed) << current().stderr_text();
  const JsonValue* error = failed->find("autosaveError");
  ASSERT_TRUE(error && error->is_object()) << json_write(*failed);
  EXPECT_EQ(error->find("code")->as_string(), "io.error");
  ASSERT_TRUE(error->find("params")->find("detail"));
  EXPECT_FALSE(error->find("params")->find("detail")->as_string().empty());
  EXPECT_EQ(error->find("params")->size(), 1u);
  // No autosave has succeeded yet, so there is no time to report beside the error.
  EXPECT_TRUE(failed->find("autosavedAt")->is_null());

  // Past another quiet period: a retry on the timer would have sent a second event.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(states(), 1u) << "retried without an edit";
  // A new edit brings a new attempt, which meets the same obstacle and is reported again.
  apply(with_member(doc, "masterDb", JsonValue(-2.0)), std::nullopt);
  const auto again = wait_states(2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find("autosaveError")->find("code")->as_string(), "io.error");

  // The exit's own attempt fails silently; the lock goes all the same.
  EXPECT_EQ(current().close_and_wait(), 0);
  EXPECT_FALSE(fs::exists(folder / ".lock"));
}

TEST_F(AutosaveHeadless, AfterACrashTheNextOpeningOffersTheAutosave) {
  const JsonValue doc = *create("Demo").find("document");
  // Saving first gives `project.json` a state different from the later autosave, so the undo at
  // the end has something exact to return to.
  ok("project_save");
  const std::string saved = read_text(folder / "project.json");
  const JsonValue applied =
      *apply(with_member(doc, "masterDb", JsonValue(-3.0)), std::nullopt).find("document");
  ASSERT_TRUE(wait_states(1)) << current().stderr_text();
  ASSERT_EQ(read_text(autosave()), pretty(applied));
  // The offer is identified by the autosaved document's `modifiedAt`, which the change made to the
  // file below leaves alone.
  const std::int64_t modified = num(*applied.find("modifiedAt"));
  // Killed once the autosave is known to be on disk; the normal exit, which would write one
  // itself, is skipped.
  app.kill9();

  // Touched outside after the crash: its identity and age must not come along.
  Document outside = file_document(autosave());
  outside.id = "ffffffffffffffff";
  outside.createdAt = 5;
  std::ofstream(autosave(), std::ios::trunc) << document_serialize_pretty(outside);

  restart();
  const JsonValue opened = ok("project_open", obj({{"path", folder.string()}}));
  ASSERT_TRUE(opened.find("recoverable")->is_integer()) << json_write(opened);
  EXPECT_EQ(num(*opened.find("recoverable")), modified);
  // An offer alone changes nothing: the opened document is still the saved one.
  EXPECT_FALSE(opened.find("dirty")->as_bool());

  const JsonValue recovered = ok("project_recover", obj({{"accept", true}}));
  // Accepting counts as an edit: the project becomes dirty and gains an undo step.
  EXPECT_TRUE(recovered.find("dirty")->as_bool());
  EXPECT_TRUE(recovered.find("canUndo")->as_bool());
  EXPECT_TRUE(recovered.find("recoverable")->is_null());
  const JsonValue& d = *recovered.find("document");
  EXPECT_EQ(d.find("masterDb")->as_double(), -3.0);
  // Identity and creation time come from the open project, not from the values planted in the
  // file.
  EXPECT_EQ(d.find("id")->as_string(), doc.find("id")->as_string());
  EXPECT_EQ(num(*d.find("createdAt")), num(*doc.find("createdAt")));
  // The recovered state is not saved yet, so its autosave must survive in case of another crash.
  EXPECT_TRUE(fs::exists(autosave()));

  const JsonValue undone = ok("project_undo");
  EXPECT_EQ(pretty(*undone.find("document")), saved);
  // No offer pending any more: the view as it is, the file left alone.
  const std::string kept = read_text(autosave());
  EXPECT_EQ(json_write(ok("project_recover", obj({{"accept", true}}))), json_write(undone));
  EXPECT_EQ(read_text(autosave()), kept);
  EXPECT_EQ(current().close_and_wait(), 0);
}

// Takes one offer through each ending: kept by a plain close, dropped by a discarding close,
// refused, and lost because its file disappeared.
TEST_F(AutosaveHeadless, TheOfferIsKeptRefusedOrLost) {
  EXPECT_EQ(err("project_recover", obj({{"accept", true}})), kNotOpen);
  // A missing argument is reported even though no project is open, so decoding comes before the
  // project check.
  EXPECT_NE(err("project_recover").find("missing required key accept"), std::string::npos);
  create("Demo");
  ok("project_save");
  Document other = file_document(folder / "project.json");
  other.masterDb = -6.0f;
  // The planted file has another master level and a modification time 10 later than the saved
  // document, as an unsaved edit would.
  other.modifiedAt += 10;
  const std::string offer = document_serialize_pretty(other);
  // Each use writes the file again, since some endings delete it. The project must be closed at
  // that point, because the offer is found while opening.
  auto offered = [&] {
    std::ofstream(autosave()) << offer;
    const JsonValue v = ok("project_open", obj({{"path", folder.string()}}));
    EXPECT_TRUE(v.find("recoverable")->is_integer()) << json_write(v);
  };
  ok("project_close", obj({{"discard", false}}));

  // Closed clean without discard, the offer waits for the next opening; with discard it is gone.
  offered();
  ok("project_close", obj({{"discard", false}}));
  EXPECT_EQ(read_text(autosave()), offer);
  offered();
  ok("project_close", obj({{"discard", true}}));
  EXPECT_FALSE(fs::exists(autosave()));

  offered();
  const JsonValue refused = ok("project_recover", obj({{"accept", false}}));
  EXPECT_TRUE(refused.find("recoverable")->is_null());
  EXPECT_FALSE(refused.find("dirty")->as_bool());
  // Refusing deletes the file, so the next opening has nothing to offer.
  EXPECT_FALSE(fs::exists(autosave()));
  ok("project_close", obj({{"discard", false}}));

  offered();
  // The file goes away between the offer and its answer. Accepting then fails with the file's
  // path, and the offer is withdrawn, not left pending.
  fs::remove(autosave());
  EXPECT_EQ(err("project_recover", obj({{"accept", true}})),
            R"({"code":"project.notFound","params":{"path":")" + autosave().string() + R"("}})");
  EXPECT_TRUE(ok("project_current").find("recoverable")->is_null());
  EXPECT_EQ(current().close_and_wait(), 0);
}

// A crash, edits made at the next start before the offer is answered, a second crash: the third start
// offers both, and once the offer is answered no autosave file is left but the one it keeps.
TEST_F(AutosaveHeadless, TwoCrashesInARowLoseNoEdit) {
  create("Demo");
  // The common starting point of both rounds: one track with gain 0 and pan 0.
  const JsonValue saved = *add_tracks({one_file("a.wav")}).find("document");
  ok("project_save");
  // Matches on the start of the name, so an autosave set aside under a longer name is found as
  // well as `autosave.json`.
  auto autosave_files = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().starts_with("autosave")) names.insert(e.path().filename().string());
    return names;
  };
  auto track_of = [](const JsonValue& view) { return view.find("document")->find("tracks")->as_array()[0]; };

  // Each round ends by discarding and reopening, which brings back the saved document for the next
  // one.
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    // The running program may already have sent events, from the setup or the previous round, so
    // the wait is for one more than now.
    const std::size_t before = states();
    apply(with_track_member(saved, 0, "gainDb", JsonValue(-5.0)), std::nullopt);
    ASSERT_TRUE(wait_states(before + 1)) << current().stderr_text();
    current().kill9();

    restart();
    ASSERT_TRUE(ok("project_open", obj({{"path", folder.string()}})).find("recoverable")->is_integer());
    // Built from `saved` again, not from the edit before the crash: this document has pan 0.5 but
    // gain 0.
    apply(with_track_member(saved, 0, "pan", JsonValue(0.5)), std::nullopt);
    ASSERT_TRUE(wait_states(1)) << current().stderr_text();
    current().kill9();

    restart();
    const JsonValue opened = ok("project_open", obj({{"path", folder.string()}}));
    ASSERT_TRUE(opened.find("recoverable")->is_integer()) << json_write(opened);
    const JsonValue answered = ok("project_recover", obj({{"accept", accept}}));
    const JsonValue t = track_of(answered);
    // Accepting must give gain -5 and pan 0.5 together. Taking the newer autosave alone would give
    // gain 0 and lose the first edit. Refusing gives 0 and 0, the saved state.
    EXPECT_EQ(t.find("gainDb")->as_double(), accept ? -5.0 : 0.0);
    EXPECT_EQ(t.find("pan")->as_double(), accept ? 0.5 : 0.0);
    EXPECT_EQ(autosave_files(), accept ? std::set<std::string>{"autosave.json"} : std::set<std::string>{});
    // After an accepted offer the project is dirty, so it is closed with discard, which must also
    // remove the remaining autosave file.
    ok("project_close", obj({{"discard", true}}));
    EXPECT_EQ(autosave_files(), std::set<std::string>{});
    ok("project_open", obj({{"path", folder.string()}}));
  }
  EXPECT_EQ(current().close_and_wait(), 0);
}

TEST_F(AutosaveHeadless, TheEndOfInputAutosavesADirtyProjectAndLetsItGo) {
  const JsonValue doc = *create("Demo").find("document");
  ok("project_save");
  EXPECT_EQ(current().close_and_wait(), 0);
  // A clean project leaves no autosave at exit, and its lock file is removed.
  EXPECT_FALSE(fs::exists(autosave()));
  EXPECT_FALSE(fs::exists(folder / ".lock"));

  restart();
  ok("project_open", obj({{"path", folder.string()}}));
  const JsonValue applied =
      *apply(with_member(doc, "masterDb", JsonValue(-2.5)), std::nullopt).find("document");
  EXPECT_EQ(current().close_and_wait(), 0);  // at once: the exit writes it, not the publisher
  EXPECT_EQ(read_text(autosave()), pretty(applied));
  EXPECT_FALSE(fs::exists(folder / ".lock"));

  restart();
  const JsonValue opened = ok("project_open", obj({{"path", folder.string()}}));
  ASSERT_TRUE(opened.find("recoverable")->is_integer());
  // What the exit wrote is offered like an autosave left by a crash, under the same modification
  // time.
  EXPECT_EQ(num(*opened.find("recoverable")), num(*applied.find("modifiedAt")));
  EXPECT_EQ(current().close_and_wait(), 0);
}

TEST_F(AutosaveHeadless, SavesVersionEveryTenMinutes) {
  create("Demo");
  const fs::path first = [&] {
    ok("project_save");
    // Takes the first entry of the folder, which the next check shows to be the sole version of
    // the first save.
    return fs::directory_iterator(folder / "history")->path();
  }();
  ASSERT_EQ(history_files(folder), 1u);
  auto version = json_parse(read_text(first));
  ASSERT_TRUE(version.ok());
  EXPECT_TRUE(version.value().find("auto")->as_bool());
  EXPECT_TRUE(version.value().find("label")->is_null());
  // A second save right after the first is within ten minutes of the newest version and adds none.
  ok("project_save");
  EXPECT_EQ(history_files(folder), 1u);

  // The newest version, dated from now, then a save after the next opening.
  struct Case {
    // How long before now the newest version was saved; a negative age puts it in the future.
    std::int64_t age_ms;
    std::size_t after;
  } cases[] = {{610000, 2}, {590000, 1}, {-3600000, 1}};
  // 610000 ms is 10 minutes 10 seconds, so the save adds a second file. 590000 ms is 9 minutes 50
  // seconds and adds none, nor does a version dated one hour ahead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age_ms);
    ok("project_close", obj({{"discard", false}}));
    // The folder is replaced while the project is closed, so the next opening meets the dated
    // version alone.
    fs::remove_all(folder / "history");
    fs::create_directories(folder / "history");
    const std::int64_t t = wall_ms() - c.age_ms;
    JsonValue dated = version.value();
    dated.set("savedAt", JsonValue(t));
    // The file name repeats `savedAt`, as version ids do.
    std::ofstream(folder / "history" / (std::to_string(t) + ".json")) << json_write_pretty(dated);
    ok("project_open", obj({{"path", folder.string()}}));
    ok("project_save");
    EXPECT_EQ(history_files(folder), c.after);
  }
  EXPECT_EQ(current().close_and_wait(), 0);
}

TEST_F(AutosaveHeadless, NamedVersionsAndTheirRestore) {
  const std::string label_error = R"({"code":"project.invalid","params":{"detail":"label"}})";
  // An overlong label is refused with no project open, while a valid one on the next line gets as
  // far as the missing project: the label is checked first.
  EXPECT_EQ(err("project_version_create", obj({{"label", std::string(121, 'v')}})), label_error);
  EXPECT_EQ(err("project_version_create", obj({{"label", "v"}})), kNotOpen);
  EXPECT_EQ(err("project_versions"), kNotOpen);
  EXPECT_EQ(err("project_version_restore", obj({{"id", "1"}})), kNotOpen);
  EXPECT_NE(err("project_version_create").find("missing required key label"), std::string::npos);

  create("Demo");
  write_wav(media / "a.wav", 0.5);
  const JsonValue with_track = *add_tracks(import({media / "a.wav"})).find("document");
  // 124 characters arrive, of which 120 remain once the blanks at both ends are gone, so the
  // length limit applies to the trimmed label.
  JsonValue list = ok("project_version_create", obj({{"label", "  " + std::string(120, 'v') + " \t"}}));
  ASSERT_EQ(list.size(), 1u);
  const JsonValue named = list.as_array()[0];
  EXPECT_EQ(named.find("label")->as_string(), std::string(120, 'v'));
  EXPECT_FALSE(named.find("auto")->as_bool());
  EXPECT_EQ(num(*named.find("trackCount")), 1);
  EXPECT_EQ(named.find("id")->as_string(), std::to_string(num(*named.find("savedAt"))));
  // A version's id is its `savedAt` in milliseconds; the pause gives the second version a later
  // one.
  std::this_thread::sleep_for(5ms);
  list = ok("project_version_create", obj({{"label", "   "}}));
  ASSERT_EQ(list.size(), 2u);
  // A label of blanks becomes null, and the newest version comes first in the list.
  EXPECT_TRUE(list.as_array()[0].find("label")->is_null());
  EXPECT_GT(num(*list.as_array()[0].find("savedAt")), num(*named.find("savedAt")));
  EXPECT_EQ(json_write(ok("project_versions")), json_write(list));
  EXPECT_TRUE(ok("project_current").find("dirty")->as_bool());  // versions are not saves

  fs::create_directories(folder / "history");
  // A well-formed id whose file is not JSON gets the same answer as a malformed id.
  std::ofstream(folder / "history" / "777.json") << "{ not json";
  for (const char* id : {"12a", "", "777"})
    EXPECT_EQ(err("project_version_restore", obj({{"id", id}})), kVersionNotFound) << id;

  // Without its track and quieter, then back to the named version: one undo step.
  JsonValue changed = with_member(with_track, "tracks", JsonValue::array());
  changed = with_member(changed, "masterDb", JsonValue(-2.0));
  const JsonValue emptied = *apply(changed, std::nullopt).find("document");
  // Counted before the restore, to show below that restoring writes no version of its own.
  const std::size_t files = history_files(folder);
  const JsonValue restored = ok("project_version_restore", obj({{"id", named.find("id")->as_string()}}));
  const JsonValue& r = *restored.find("document");
  EXPECT_EQ(json_write(*r.find("tracks")), json_write(*with_track.find("tracks")));
  EXPECT_EQ(r.find("masterDb")->as_double(), 0.0);
  EXPECT_EQ(r.find("id")->as_string(), with_track.find("id")->as_string());
  EXPECT_EQ(num(*r.find("createdAt")), num(*with_track.find("createdAt")));
  EXPECT_TRUE(restored.find("dirty")->as_bool());
  EXPECT_EQ(history_files(folder), files);
  // A single undo brings back the emptied document, both its missing track and its master level.
  EXPECT_EQ(json_write(*ok("project_undo").find("document")), json_write(emptied));

  // A version of the document as it stands records nothing when restored.
  ok("project_save");
  const std::string id =
      ok("project_version_create", obj({{"label", "maintenant"}})).as_array()[0].find("id")->as_string();
  const JsonValue before = ok("project_current");
  // The whole view is compared, so a new undo step or a project turned dirty would show as well as
  // a changed document.
  EXPECT_EQ(json_write(ok("project_version_restore", obj({{"id", id}}))), json_write(before));
  EXPECT_EQ(current().close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
