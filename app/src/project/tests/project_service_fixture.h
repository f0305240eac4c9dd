// A project service over a temporary folder and database, with clocks the test moves and a count of the
// "projects:changed" notifications.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/src/project/document_json.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_service.h"
#include "app/src/project/tests/project_test_files.h"
#include "app/src/store/store.h"

namespace zv::testing {

class ProjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv-project-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    auto db = open_database(root / "data" / "zorvane.db");
    ASSERT_TRUE(db.ok());
    store = db.value();
    auto clock_ms = now_ms;
    auto mono = mono_ms;
    ProjectClock clock{[clock_ms] { return clock_ms->load(); },
                       [mono] { return MonoTime(std::chrono::milliseconds(mono->load())); }};
    auto count = changes;
    svc = projects_service_new(
        store,
        ChangeNotifier("projects:changed", [count](const std::string&, const std::string&) { ++*count; }),
        clock);
  }
  void TearDown() override {
    project_release_current(svc);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::filesystem::path projects() const { return root / "Projets"; }

  // Creates and opens a project; fails the test on an error.
  ProjectView create(const std::string& name, std::optional<std::string> origin = std::nullopt) {
    auto v = project_create_at(svc, projects(), name, origin);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : apperror_display(v.error()));
    return v.ok() ? v.value() : ProjectView{};
  }

  // A regular file standing for an audio source (its content is never decoded here).
  TrackSource source_file(const std::filesystem::path& path, const std::string& sha = std::string(64, 'a')) {
    write_text(path, "RIFF");
    return TrackSource{path.string(), sha, 1000, 48000, 2};
  }

  Document stored(const std::filesystem::path& folder) {
    auto d = project_read_in_dir(folder);
    EXPECT_TRUE(d.ok()) << (d.ok() ? "" : apperror_display(d.error()));
    return d.ok() ? d.value() : Document{};
  }

  std::filesystem::path root;
  StoreHandle store;
  std::shared_ptr<std::atomic<std::int64_t>> now_ms =
      std::make_shared<std::atomic<std::int64_t>>(1700000000000);
  std::shared_ptr<std::atomic<std::int64_t>> mono_ms = std::make_shared<std::atomic<std::int64_t>>(1000);
  std::shared_ptr<std::atomic<int>> changes = std::make_shared<std::atomic<int>>(0);
  ProjectService svc;
};

}  // namespace zv::testing
