// What a FIFO, a device, a link or an oversized file put in a project folder does to the real program:
// every command that reads the place answers at once, nothing is read past the document cap, and
// nothing is written or packed through a link.
#include <gtest/gtest.h>

#include "app/src/project/tests/headless/project_jobs_fixture.h"
#include "app/src/shell/testing/planted_files.h"

namespace zv::testing {
namespace {

class ProjectFilesHeadless : public ProjectJobsHeadless {
 protected:
  // The answer of a call that must not hang (a reader blocked on a FIFO or reading /dev/zero for ever
  // would leave it unanswered).
  JsonValue answer(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = current().call(cmd, args, 10s);
    if (!r) {
      ADD_FAILURE() << cmd << " " << json_write(args) << ": no answer";
      return {};
    }
    return *r;
  }
  std::string error_code(const JsonValue& answer) {
    const JsonValue* e = answer.find("err");
    return e && e->is_object() ? e->find("code")->as_string() : "answered " + json_write(answer);
  }
  fs::path create(const std::string& name) {
    return fs::path(ok("project_create", obj({{"name", name}})).find("path")->as_string());
  }
  void close() { ok("project_close", obj({{"discard", JsonValue(false)}})); }
  // The summary of the listed project at `folder`.
  JsonValue listed(const fs::path& folder) {
    const JsonValue list = answer("projects_list");
    if (const JsonValue* all = list.find("ok"))
      for (const auto& s : all->as_array())
        if (s.find("path")->as_string() == folder.string()) return s;
    ADD_FAILURE() << folder << " not listed: " << json_write(list);
    return {};
  }
};

// A version, an autosave and another project's document, each replaced by a FIFO (which used to hold the
// reading thread, then every command and the exit) or by a link to /dev/zero (read until the memory ran
// out).
TEST_F(ProjectFilesHeadless, AFifoOrADeviceInEachProjectPlaceIsRefusedAtOnce) {
  int n = 0;
  for (const PlantedFile& plant : kPlantedFiles) {
    SCOPED_TRACE(plant.what);
    const std::string tag = std::to_string(++n);

    // history/<digits>.json of the open project: saving, listing and restoring all answer.
    const fs::path a = create("Versions " + tag);
    fs::create_directories(a / "history");
    ASSERT_TRUE(plant.make(a / "history" / "1.json"));
    const JsonValue saved = answer("project_save");
    EXPECT_TRUE(saved.find("ok")) << json_write(saved);
    const JsonValue versions = answer("project_versions");
    ASSERT_TRUE(versions.find("ok")) << json_write(versions);
    for (const auto& v : versions.find("ok")->as_array()) EXPECT_NE(v.find("id")->as_string(), "1");
    EXPECT_EQ(error_code(answer("project_version_restore", obj({{"id", "1"}}))), "project.versionNotFound");
    close();

    // autosave.json: the project opens, the planted file set aside.
    ASSERT_TRUE(plant.make(a / "autosave.json"));
    const JsonValue opened = answer("project_open", obj({{"path", a.string()}}));
    ASSERT_TRUE(opened.find("ok")) << json_write(opened);
    EXPECT_TRUE(opened.find("ok")->find("recoverable")->is_null());
    close();

    // Another project's project.json: the list answers with that project's error, and so does opening it.
    const fs::path b = create("Document " + tag);
    close();
    fs::remove(b / "project.json");
    ASSERT_TRUE(plant.make(b / "project.json"));
    const JsonValue entry = listed(b);
    ASSERT_TRUE(entry.find("error") && entry.find("error")->is_object()) << json_write(entry);
    EXPECT_FALSE(error_code(answer("project_open", obj({{"path", b.string()}}))).starts_with("answered"));
  }
  EXPECT_EQ(current().close_and_wait(), 0) << current().stderr_text();
}

// Links planted at a project's own places, as a folder copied or received from elsewhere may hold them:
// at the lock file (which used to be truncated and written through, or created where a dangling link
// pointed) and at the folders versions are written into and exports and copies take files from (which
// used to write a version elsewhere, and pack or copy another folder's files). Each command refuses and
// says which place; what the link points to stays as it was.
TEST_F(ProjectFilesHeadless, ALinkAtAProjectsOwnPlaceIsNeverFollowed) {
  const fs::path victim = app.home() / "victim.txt";
  write_file(victim, "mine\n");
  const fs::path absent = app.home() / "absent.txt";
  const fs::path elsewhere = app.home() / "ailleurs";
  write_file(elsewhere / "id_rsa", "secret\n");
  const std::string lock_refused =
      R"({"code":"io.error","params":{"detail":"« .lock » n'est pas un fichier ordinaire"}})";
  auto folder_refused = [](const char* name) {
    return std::string(R"({"code":"io.error","params":{"detail":"« )") + name +
           R"( » n'est pas un dossier ordinaire"}})";
  };
  // What uses the place, on the closed project at `folder`: the error it answers, as text.
  using Use = std::function<std::string(const fs::path& folder)>;
  const Use open = [&](const fs::path& f) { return err("project_open", obj({{"path", f.string()}})); };
  const Use duplicate = [&](const fs::path& f) {
    return err("project_duplicate", obj({{"path", f.string()}}));
  };
  struct Case {
    const char* place;
    fs::path target;
    Use use;
    std::string want;
  };
  const Case cases[] = {
      {".lock", victim, open, lock_refused},
      {".lock", absent, open, lock_refused},
      {"history", elsewhere,
       [&](const fs::path& f) {
         ok("project_open", obj({{"path", f.string()}}));
         const std::string e = err("project_version_create", obj({{"label", "v1"}}));
         close();
         return e;
       },
       folder_refused("history")},
      {"media", elsewhere,
       [&](const fs::path& f) {
         return failure_of(start("project_export", obj({{"path", JsonValue(f.string())},
                                                        {"dest", JsonValue((out / "demo.zip").string())},
                                                        {"withSources", JsonValue(false)}})));
       },
       folder_refused("media")},
      {"media", elsewhere, duplicate, folder_refused("media")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place) + " -> " + c.target.filename().string());
    const fs::path folder = create("Lien " + std::to_string(++n));
    close();
    const auto projects_before = listing(folder.parent_path());
    fs::create_symlink(c.target, folder / c.place);
    EXPECT_EQ(c.use(folder), c.want);
    EXPECT_EQ(read_text(victim), "mine\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
    EXPECT_EQ(listing(elsewhere), std::set<std::string>{"id_rsa"});
    EXPECT_TRUE(listing(out).empty());
    EXPECT_EQ(listing(folder.parent_path()), projects_before);  // no copy left behind
    EXPECT_TRUE(fs::is_symlink(folder / c.place));
  }
}

// A document past the cap is refused by its size, before it is parsed (a 150 MB one took seconds and
// hundreds of megabytes), with a text that says why.
TEST_F(ProjectFilesHeadless, ADocumentPastTheCapIsRefusedWithItsSize) {
  const fs::path folder = create("Gros");
  close();
  const std::string doc = read_text(folder / "project.json");
  ASSERT_FALSE(doc.empty());
  // Still a valid document: only white space after it.
  std::ofstream(folder / "project.json", std::ios::binary) << doc << std::string(17u << 20, ' ');
  const std::string refused = R"({"code":"project.invalid","params":{"detail":"fichier de plus de 16 Mo"}})";
  const JsonValue opened = answer("project_open", obj({{"path", folder.string()}}));
  ASSERT_TRUE(opened.find("err")) << json_write(opened);
  EXPECT_EQ(json_write(*opened.find("err")), refused);
  const JsonValue entry = listed(folder);
  ASSERT_TRUE(entry.find("error")) << json_write(entry);
  EXPECT_EQ(json_write(*entry.find("error")), refused);

  // Just under the cap it still opens.
  std::ofstream(folder / "project.json", std::ios::binary)
      << doc << std::string((16u << 20) - doc.size(), ' ');
  EXPECT_TRUE(answer("project_open", obj({{"path", folder.string()}})).find("ok"));
}

// The bytes the program has read through system calls so far (/proc/<pid>/io's "rchar").
std::uint64_t bytes_read_by(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "no rchar for " << pid;
  return 0;
}

// The projects list reads a document again only when its file changed: every call used to read every
// project.json twice, seconds for large ones.
TEST_F(ProjectFilesHeadless, TheProjectsListReadsADocumentAgainOnlyWhenItChanged) {
  const fs::path folder = create("Gros");
  close();
  const std::string doc = read_text(folder / "project.json");
  const std::string padding(8u << 20, ' ');  // still a valid document, under the reading cap
  std::ofstream(folder / "project.json", std::ios::binary) << doc << padding;
  EXPECT_EQ(listed(folder).find("name")->as_string(), "Gros");
  const std::uint64_t before = bytes_read_by(current().pid());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(listed(folder).find("name")->as_string(), "Gros");
  EXPECT_LT(bytes_read_by(current().pid()) - before, padding.size());

  // Written anew (same size): read again, and the list says what it now holds.
  std::string renamed = doc;
  const std::size_t at = renamed.find("\"Gros\"");
  ASSERT_NE(at, std::string::npos) << doc;
  renamed.replace(at, 6, "\"Gras\"");
  std::ofstream(folder / "project.json", std::ios::binary) << renamed << padding;
  EXPECT_EQ(listed(folder).find("name")->as_string(), "Gras");
  EXPECT_GE(bytes_read_by(current().pid()) - before, padding.size());
}

}  // namespace
}  // namespace zv::testing
