// The model table and the model installation inside a job manager, fetching the test models from the
// loopback server as a model hub lays them out (a copy of the files the build wrote, so that a test may
// spoil one).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/separation/models.h"
#include "app/src/store/jobs_db.h"
#include "testing/loopback_server.h"
#include "testing/needs_test_hooks.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
using testing::eventually;
using testing::file_text;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The runtime folder named here does not exist, so no model can count as installed, and the hub
// variable is cleared first because it would put the test table in place of the production one.
TEST(SeparationModels, TheProductionTable) {
  ::unsetenv("ZORVANE_TEST_MODEL_HUB");
  const AiState state = ai_state_new(AiRuntimeState{"/nowhere/ai-runtime", ChangeNotifier()});
  // The whole text is compared, so the order of the models and of their members is pinned as well
  // as the values. The size of htdemucs_ft is four times that of htdemucs: 4 * 84025440 =
  // 336101760.
  EXPECT_EQ(
      json_write(model_views_to_value(model_views_build(state))),
      R"([{"id":"htdemucs","stems":["drums","bass","other","vocals"],"sizeBytes":84025440,)"
      R"("quality":"standard","speed":1,"installed":false,"installing":false,)"
      R"("unavailable":{"code":"modules.noDigest","params":{}}},)"
      R"({"id":"htdemucs_ft","stems":["drums","bass","other","vocals"],"sizeBytes":336101760,)"
      R"("quality":"high","speed":4,"installed":false,"installing":false,)"
      R"("unavailable":{"code":"modules.noDigest","params":{}}},)"
      R"({"id":"htdemucs_6s","stems":["drums","bass","other","vocals","guitar","piano"],"sizeBytes":54885744,)"
      R"("quality":"sixStems","speed":1,"installed":false,"installing":false,)"
      R"("unavailable":{"code":"modules.noDigest","params":{}}}])");
  const SeparationModel* ft = separation_model_info("htdemucs_ft").value();
  // The weights form an identity matrix: with the stems in the order drums, bass, other, vocals,
  // each of the four networks supplies one stem and adds nothing to the other three.
  EXPECT_EQ(ft->yaml,
            "models: ['f7e0c4bc', 'd12395a8', '92cfc3b6', '04573f0d']\nweights: [\n  [1., 0., 0., 0.],\n"
            "  [0., 1., 0., 0.],\n  [0., 0., 1., 0.],\n  [0., 0., 0., 1.],\n]\n");
  // The address carries a fixed revision, so what is fetched cannot change when the repository
  // moves on. served() and path_of() below spell out the same layout by hand.
  EXPECT_EQ(model_file_url(*ft, ft->files[1]),
            "https://huggingface.co/zorvane/HTDemucs-ft/resolve/d74ac89c3a1e874fc78f152555cf4d8533f06cd4/"
            "d12395a8.safetensors");
  // Models live in "ai-models", a sibling of the runtime folder, so the path is derived from the
  // runtime's parent.
  EXPECT_EQ(ai_model_dir(state, "htdemucs"), fs::path("/nowhere/ai-models/htdemucs"));
  // Names match exactly, with no folding of case and no trimming. The last one would climb out of
  // the models folder if it were joined to a path.
  for (const char* wrong : {"HTDemucs", "", "htdemucs ", "../htdemucs"}) {
    auto r = separation_model_info(wrong);
    ASSERT_FALSE(r.ok()) << wrong;
    EXPECT_EQ(job_error_serialize(r.error()),
              std::string(R"({"code":"ai.unknownModel","params":{"model":")") + wrong + "\"}}");
  }
}

// A retry has just the stored parameters to go by, so anything but a string naming a known model
// must give no task rather than one that fails later.
TEST(SeparationModels, OnlyAModelNameGivesARetry) {
  const AiState state = ai_state_new(AiRuntimeState{"/nowhere/ai-runtime", ChangeNotifier()});
  const struct {
    const char* params;
    bool task;
  } cases[] = {{R"({"model":"htdemucs"})", true},
               {R"({})", false},
               {R"({"model":3})", false},
               {R"({"model":"HTDemucs"})", false},
               {R"({"model":null})", false}};
  for (const auto& c : cases) {
    const auto task = ai_model_rebuild_task(state, json_parse(c.params).value());
    ASSERT_EQ(task.has_value(), c.task) << c.params;
    if (!task) continue;
    EXPECT_EQ(task->kind, "ai.model.install");
    // The rebuilt task carries the same parameters it was made from, so it can be rebuilt once
    // more in the same way.
    EXPECT_EQ(json_write(task->params), c.params);
    EXPECT_TRUE(task->pausable);
    ASSERT_TRUE(task->guard);
    EXPECT_EQ(task->guard->busy.code, "ai.busy");
  }
}

// Runs real installs through a job manager against a loopback hub. Each change notice records
// which models the list shows as installing, which lets the tests check the order of the states as
// well as the outcome.
class ModelInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_NEEDS_TEST_HOOKS(
        "the test models' table of ZORVANE_TEST_MODEL_HUB, built with the test models of ZV_TEST_MODELS_DIR");
    // The server was constructed on hub_ before this copy fills it. Tests overwrite files here, so
    // they must not work on the build's own folder.
    fs::copy(fs::path(ZV_TEST_MODELS_DIR) / "hub", hub_, fs::copy_options::recursive);
    ASSERT_TRUE(server_.ok());
    std::string base = server_.base();
    // Drops the last character of the base, so that the slash which starts the path, as in
    // path_of, is not doubled.
    base.pop_back();
    ::setenv("ZORVANE_TEST_MODEL_HUB", base.c_str(), 1);
    auto s = open_database(dir_.path() / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
    // The factory holds this table from the start, while the retry entry is registered at the end
    // of SetUp, when state_ exists. The shared pointer is what makes the late entry visible to the
    // manager.
    table_ = std::make_shared<JobRebuildTable>();
    // Every reading moves the clock on by one second, so times strictly increase without any
    // waiting. The counter is atomic because the manager's threads may read it.
    auto clock = [this] { return MonoInstant(std::chrono::seconds(++ticks_)); };
    auto m = JobManager::start(store_, 2, events_.sink(), job_task_factory(table_), clock);
    ASSERT_TRUE(m.ok());
    jobs_ = m.value();
    state_ = ai_state_new(
        AiRuntimeState{dir_.path() / "data" / "ai-runtime",
                       ChangeNotifier("ai:changed", [this](const std::string&, const std::string&) {
                         // What the model list says at each change.
                         std::string seen;
                         // Joins the ids of the models being installed, so an empty string means
                         // that none was at that moment.
                         for (const ModelView& v : model_views_build(state_))
                           if (v.installing) seen += v.id;
                         // The list is built before the lock is taken, so the mutex covers nothing
                         // but the push.
                         std::lock_guard lock(mutex_);
                         installing_seen_.push_back(seen);
                       })});
    ai_models_register_retry(*table_, state_);
  }
  void TearDown() override {
    // The job threads use state_, the mutex and the vector through the callback, and those members
    // are destroyed before jobs_. The threads must therefore be gone before the fixture is taken
    // down, and before the variable is unset.
    testing::wait_threads_gone(jobs_);
    ::unsetenv("ZORVANE_TEST_MODEL_HUB");
  }

  const SeparationModel& model(const char* id) { return *separation_model_info(id).value(); }
  fs::path served(const SeparationModel& m, const ModelFile& f) {
    return hub_ / m.repository / "resolve" / m.revision / (f.name + ".safetensors");
  }
  // The same text serves as the key of a server rule and as the key for looking up the requests
  // received.
  std::string path_of(const SeparationModel& m, const ModelFile& f) {
    return "/" + m.repository + "/resolve/" + m.revision + "/" + f.name + ".safetensors";
  }
  // Queues the install and blocks until it ends. The checks are EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  JobView run(const char* id) {
    auto task = ai_model_install_job_spec(state_, id);
    EXPECT_TRUE(task.ok());
    auto queued = jobs_->enqueue(std::move(task).value());
    EXPECT_TRUE(queued.ok());
    return wait_end(queued.value());
  }
  // Polls the snapshot until the job is in a finished state. On a timeout the expectation fails
  // and a default JobView comes back, so callers still check the state.
  JobView wait_end(std::int64_t job) {
    JobView out;
    EXPECT_TRUE(eventually([&] {
      for (const JobView& v : jobs_->list_snapshot())
        if (v.id == job && !job_state_unfinished(v.state)) return out = v, true;
      return false;
    }));
    return out;
  }
  std::vector<std::string> installing_seen() {
    std::lock_guard lock(mutex_);
    return installing_seen_;
  }

  testing::TempDir dir_;
  // Declaration order matters here: hub_ is built from dir_, and server_ from hub_.
  fs::path hub_ = dir_.path() / "hub";
  zv::testing::LoopbackServer server_{hub_};
  StoreHandle store_;
  testing::Events events_;
  std::atomic<std::int64_t> ticks_{0};
  std::shared_ptr<JobRebuildTable> table_;
  JobManagerHandle jobs_;
  AiState state_;
  std::mutex mutex_;
  std::vector<std::string> installing_seen_;
};

TEST_F(ModelInstall, FilesFetchedResumedAndVerifiedTheYamlLast) {
  const SeparationModel& ft = model("htdemucs_ft");
  EXPECT_LT(ft.files[0].size, 84'025'440u);  // the test table is in force
  // The first request for this file is cut after 1000 bytes, once; the empty rule after it serves
  // the file whole, so the job has to recover by itself.
  server_.set_rules(R"({"routes": {")" + path_of(ft, ft.files[0]) +
                    R"(": [{"cutAfter": 1000, "times": 1}, {}]}})");
  const JobView end = run("htdemucs_ft");
  ASSERT_EQ(end.state, JobState::Done) << (end.error ? job_error_serialize(*end.error) : "");
  const auto first = server_.requests_for(path_of(ft, ft.files[0]));
  ASSERT_EQ(first.size(), 2u);
  // Bytes 0 to 999 were kept from the cut answer, so the second request starts at offset 1000. The
  // inner quotes are there because the header is compared as JSON text.
  EXPECT_EQ(json_write(*first[1].find("headers")->find("Range")), "\"bytes=1000-\"");
  const fs::path dir = ai_model_dir(state_, "htdemucs_ft");
  for (const ModelFile& f : ft.files)
    EXPECT_EQ(file_text(dir / (f.name + ".safetensors")), file_text(served(ft, f)));
  EXPECT_EQ(file_text(dir / "htdemucs_ft.yaml"), ft.yaml);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++entries;
    EXPECT_NE(e.path().extension(), ".part");
  }
  // Four weight files and the yaml make five; a leftover partial file would raise the count.
  EXPECT_EQ(entries, 5u);
  EXPECT_TRUE(ai_model_installed(state_, ft));
  // One notice when the install starts and one when it is over, however many files are fetched
  // between them.
  EXPECT_EQ(installing_seen(), (std::vector<std::string>{"htdemucs_ft", ""}));

  // Progress over the four files; the last report is the whole.
  double last = 0;
  // Reports of other steps are passed over. Equal values may follow each other, but a fall would
  // mean that progress restarted with a new file. With no report at all, last stays 0 and the
  // check after the loop fails.
  for (const JobView& v : events_.of(end.id)) {
    if (v.step != "ai.downloadingModel") continue;
    EXPECT_GE(v.progress, last);
    last = v.progress;
  }
  EXPECT_DOUBLE_EQ(last, 1.0);
  const std::vector<LogEntry> log = job_log_list(*store_, end.id).value();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogEntry& e) {
    return e.code == "ai.modelInstalled" && e.params.at("model") == "htdemucs_ft";
  }));

  // Presence is by size: a spoiled file of the right size stays, a missing yaml is all that is written.
  {
    // Opening for both reading and writing does not truncate, so one byte changes and the size
    // stays. The block closes the file before the next install looks at it.
    std::fstream f(dir / (ft.files[2].name + ".safetensors"),
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('\x7f');
  }
  fs::remove(dir / "htdemucs_ft.yaml");
  EXPECT_FALSE(ai_model_installed(state_, ft));
  // Forgets the requests of the first install, so that the empty list below speaks for the second
  // one alone.
  server_.clear_requests();
  ASSERT_EQ(run("htdemucs_ft").state, JobState::Done);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(ai_model_installed(state_, ft));

  // Removal keeps what lies beside the model, and a model never installed goes too.
  ASSERT_TRUE(ai_model_remove_body(state_, "htdemucs_ft").ok());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(ai_model_remove_body(state_, "htdemucs_6s").ok());
  EXPECT_EQ(ai_model_remove_body(state_, "x").error().code, "ai.unknownModel");
  // The first install accounts for two notices, which leaves four for the second install and the
  // removals.
  EXPECT_EQ(installing_seen().size(), 6u);
}

TEST_F(ModelInstall, ASpoiledDownloadKeepsNothingAndTheRetryMends) {
  const SeparationModel& m = model("htdemucs");
  const fs::path good = dir_.path() / "good";
  fs::copy_file(served(m, m.files[0]), good);
  {
    // One byte is replaced and the length is kept, so a check of the size would pass and the
    // digest has to catch it.
    std::fstream f(served(m, m.files[0]), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x01');
  }
  const JobView end = run("htdemucs");
  ASSERT_EQ(end.state, JobState::Failed);
  EXPECT_EQ(end.error->code, "modules.checksumMismatch");
  const fs::path dir = ai_model_dir(state_, "htdemucs");
  // The folder must exist, since is_empty throws on a missing path, and hold neither the bad file,
  // a partial one nor the yaml.
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(ai_model_installed(state_, m));
  // The second notice comes after a failure too; without it the list would go on showing the model
  // as installing.
  EXPECT_EQ(installing_seen(), (std::vector<std::string>{"htdemucs", ""}));

  // Without overwrite_existing, copy_file reports an error when the target is there.
  fs::copy_file(good, served(m, m.files[0]), fs::copy_options::overwrite_existing);
  // This goes through the entry that SetUp registered in table_. The wait is on the id that retry
  // returns, not on that of the failed job.
  auto retried = jobs_->retry(end.id);
  ASSERT_TRUE(retried.ok());
  EXPECT_EQ(wait_end(retried.value()).state, JobState::Done);
  EXPECT_TRUE(ai_model_installed(state_, m));
}

}  // namespace
}  // namespace zv
