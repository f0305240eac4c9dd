// What a killed version write leaves in a project's history, through the real program: the write goes
// to "<t>.json.<writer>.tmp" and is renamed to "<t>.json"; a kill in between left the temporary for
// ever, and a whole one was even listed as a second version. The next opening removes them.
#include <gtest/gtest.h>

#include "app/src/project/tests/headless/project_jobs_fixture.h"

namespace zv::testing {
namespace {

class ProjectHistoryHeadless : public ProjectJobsHeadless {
 protected:
  std::vector<std::string> version_ids() {
    std::vector<std::string> ids;
    const JsonValue list = ok("project_versions");
    if (list.is_array())
      for (const auto& v : list.as_array()) ids.push_back(v.find("id")->as_string());
    return ids;
  }
  void close() { ok("project_close", obj({{"discard", JsonValue(false)}})); }
  void open(const fs::path& folder) { ok("project_open", obj({{"path", JsonValue(folder.string())}})); }
};

TEST_F(ProjectHistoryHeadless, WhatAKilledVersionWriteLeftGoesAtTheNextOpening) {
  const fs::path folder = fs::path(ok("project_create", obj({{"name", "Demo"}})).find("path")->as_string());
  ok("project_version_create", obj({{"label", "un"}}));
  const std::vector<std::string> ids = version_ids();
  ASSERT_FALSE(ids.empty());
  const fs::path history = folder / "history";
  const std::set<std::string> names = listing(history);
  const std::string version = read_text(history / (ids.front() + ".json"));
  ASSERT_FALSE(version.empty());
  close();

  // Killed after the whole text was written, half-way through another one, and at its very start in
  // another process.
  const std::string t = ids.front();
  write_file(history / (t + "1.json.4242-0-17.tmp"), version);
  write_file(history / (t + "2.json.4242-1-18.tmp"), version.substr(0, version.size() / 2));
  write_file(history / (t + "3.json.977-0-4.tmp"), "");
  // A link in history's place is never swept through: what it points to is not the project's.
  const fs::path other = fs::path(ok("project_create", obj({{"name", "Autre"}})).find("path")->as_string());
  close();
  const fs::path elsewhere = app.home() / "ailleurs";
  write_file(elsewhere / "notes.json.1-0-1.tmp", "mine");
  fs::remove_all(other / "history");
  fs::create_directory_symlink(elsewhere, other / "history");

  current().kill9();
  restart();
  open(folder);
  EXPECT_EQ(listing(history), names);
  EXPECT_EQ(version_ids(), ids);
  close();
  open(other);
  EXPECT_EQ(read_text(elsewhere / "notes.json.1-0-1.tmp"), "mine");
}

}  // namespace
}  // namespace zv::testing
