// The model commands through the real program: the production table without the test hub, and with it
// an installation from the loopback server during which the other AI commands are refused.
#include <gtest/gtest.h>

#include <fstream>

#include "app/src/shell/testing/headless_client.h"
#include "app/src/shell/testing/planted_files.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessClient;

// Tags the reply with its kind, so one string comparison checks both kind and content. A
// successful id 7 comes back as "ok:7", and callers use substr(3) to drop the tag and parse the
// rest. The args must be valid JSON, since the parse result is unwrapped unchecked.
std::string answer(HeadlessClient& app, const std::string& cmd, const std::string& args = "{}") {
  const auto r = app.call(cmd, json_parse(args).value(), 30s);
  if (!r) return "none";
  if (const JsonValue* ok = r->find("ok")) return "ok:" + json_write(*ok);
  if (const JsonValue* err = r->find("err")) return "err:" + json_write(*err);
  return "none:" + json_write(*r);
}

constexpr const char* kNoDigest = R"({"code":"modules.noDigest","params":{}})";

TEST(ModelsHeadless, WithoutTheTestHubTheProductionTableHolds) {
  // The empty last option passes no ZORVANE_TEST_MODEL_HUB, unlike the installation test below.
  HeadlessClient app{HeadlessClient::Options{ZV_PROGRAM, {}, {}}};
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const JsonValue list = json_parse(answer(app, "ai_models").substr(3)).value();
  // Fatal on a mismatch, because the loop below indexes three rows.
  ASSERT_EQ(list.as_array().size(), 3u);
  const char* ids[] = {"htdemucs", "htdemucs_ft", "htdemucs_6s"};
  // Paired with ids by position, so the table's order is checked too. The second size is exactly
  // four times the first: 4 * 84025440 = 336101760.
  const std::uint64_t sizes[] = {84025440, 336101760, 54885744};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(list.as_array()[k].find("id")->as_string(), ids[k]);
    EXPECT_EQ(static_cast<std::uint64_t>(list.as_array()[k].find("sizeBytes")->as_double()), sizes[k]);
    EXPECT_FALSE(list.as_array()[k].find("installed")->as_bool());
    // No published digest in this build: the list says so before anything is asked.
    const JsonValue* unavailable = list.as_array()[k].find("unavailable");
    EXPECT_EQ(unavailable ? json_write(*unavailable) : "<none>", kNoDigest);
  }
  // Ids are matched with their case: "HTDemucs" is unknown although "htdemucs" is listed, and the
  // error repeats the id as it was sent.
  EXPECT_EQ(answer(app, "ai_model_install", R"({"id":"HTDemucs"})"),
            R"(err:{"code":"ai.unknownModel","params":{"model":"HTDemucs"}})");
  // And the download is refused at once: no job, no folder, no request.
  for (const char* id : ids)
    EXPECT_EQ(answer(app, "ai_model_install", std::string(R"({"id":")") + id + "\"}"),
              std::string("err:") + kNoDigest);
  EXPECT_EQ(answer(app, "jobs_list"), "ok:[]");
  EXPECT_FALSE(fs::exists(app.data_root() / "ai-models"));
  EXPECT_TRUE(app.events("ai:changed").empty());
}

TEST(ModelsHeadless, AnInstallationKeepsOtherAiWorkAway) {
  // Declared before the server and the program, so it is destroyed after both and the served
  // folder outlives its users.
  testing::TempDir work;
  const fs::path hub = work.path() / "hub";
  fs::copy(fs::path(ZV_TEST_MODELS_DIR) / "hub", hub, fs::copy_options::recursive);
  zv::testing::LoopbackServer server(hub);
  ASSERT_TRUE(server.ok());
  // The first file stalls after 1,000 bytes until the test has looked (or 60 s have passed).
  server.set_rules(R"({"routes": {"/zorvane/HTDemucs-ft/resolve/d74ac89c3a1e874fc78f152555cf4d8533f06cd4/)"
                   R"(f7e0c4bc.safetensors": [{"stallAfter": 1000, "stallSeconds": 60, "times": 1}, {}]}})");
  std::string base = server.base();
  base.pop_back();
  HeadlessClient app{HeadlessClient::Options{ZV_PROGRAM, {}, {{"ZORVANE_TEST_MODEL_HUB", base}}}};
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  // The answer holds the job id. It is spliced as a bare number into the cancel and retry
  // arguments below: "ok:7" becomes {"id":7}.
  const std::string queued = answer(app, "ai_model_install", R"({"id":"htdemucs_ft"})");
  ASSERT_TRUE(queued.starts_with("ok:")) << queued;
  // The refusals below count only while the installation is under way, so the test waits for this
  // event before sending them.
  ASSERT_TRUE(app.wait_event("ai:changed", 10s));
  const std::string busy = R"(err:{"code":"ai.busy","params":{}})";
  EXPECT_EQ(answer(app, "ai_model_install", R"({"id":"htdemucs"})"), busy);
  EXPECT_EQ(answer(app, "ai_model_remove", R"({"id":"htdemucs_ft"})"), busy);
  EXPECT_EQ(answer(app, "ai_runtime_install", R"({"variant":"cpu"})"), busy);
  // No file was imported in this test, yet the expected answer is still ai.busy rather than an
  // error about the file.
  EXPECT_EQ(answer(app, "ai_separate", R"({"fileId":1,"model":"htdemucs"})"), busy);
  const JsonValue during = json_parse(answer(app, "ai_models").substr(3)).value();
  // Index 1 is htdemucs_ft and index 0 is htdemucs, the order checked by the first test.
  EXPECT_TRUE(during.as_array()[1].find("installing")->as_bool()) << json_write(during);
  EXPECT_FALSE(during.as_array()[0].find("installing")->as_bool());
  server.set_rules(R"({"routes": {}})");  // the stalled answer still stalls: cancel and retry
  ASSERT_TRUE(answer(app, "job_cancel", "{\"id\":" + queued.substr(3) + "}").starts_with("ok")) << queued;
  // The 20 s limit is shorter than the 60 s stall, so the cancellation has to interrupt the
  // stalled download, not wait for it to end. The state alone identifies the job, since the other
  // requests were refused.
  ASSERT_TRUE(app.wait_event("jobs:update", 20s,
                             [](const JsonValue& p) { return p.find("state")->as_string() == "cancelled"; }));
  const std::string retried = answer(app, "job_retry", "{\"id\":" + queued.substr(3) + "}");
  ASSERT_TRUE(retried.starts_with("ok:")) << retried;

  ASSERT_TRUE(app.wait_event("jobs:update", 60s, [](const JsonValue& p) {
    return p.find("state")->as_string() == "done";
  })) << json_write(during);
  const JsonValue after = json_parse(answer(app, "ai_models").substr(3)).value();
  EXPECT_TRUE(after.as_array()[1].find("installed")->as_bool());
  EXPECT_FALSE(after.as_array()[1].find("installing")->as_bool());
  // Removal answers with the model list itself, so the result is read by the same index without
  // another ai_models call.
  const JsonValue removed =
      json_parse(answer(app, "ai_model_remove", R"({"id":"htdemucs_ft"})").substr(3)).value();
  EXPECT_FALSE(removed.as_array()[1].find("installed")->as_bool());
}

TEST(SeparationsHeadless, ListAndExportThroughTheProgram) {
  HeadlessClient app{HeadlessClient::Options{ZV_PROGRAM, {}, {}}};
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  EXPECT_EQ(answer(app, "ai_separations"), "ok:[]");
  // The folder name is the first 16 hex digits of the record's sourceSha256, a dash and the model.
  const fs::path folder = app.data_root() / "ai-stems" / "0123456789abcdef-htdemucs";
  fs::create_directories(folder);
  std::ofstream(folder / "vocals.wav") << "wav";
  std::ofstream(folder / "stems.json")
      << R"({"sourceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
         R"("sourceName":"AC/DC: Live","model":"htdemucs","stems":["vocals"],)"
         R"("sampleRate":44100,"frames":1,"device":"cpu","createdAt":5,"dir":"x"})";
  // Its stem "../x" would resolve to ai-stems/x.wav, which is created below. A missing file
  // therefore cannot be why this result is left out of the list.
  const fs::path evil = app.data_root() / "ai-stems" / "evil";
  fs::create_directories(evil);
  std::ofstream(evil / "stems.json")
      << R"({"sourceSha256":"1111111111111111111111111111111111111111111111111111111111111111","sourceName":"n",)"
         R"("model":"htdemucs","stems":["../x"],)"
         R"("sampleRate":44100,"frames":1,"device":"cpu","createdAt":9,"dir":"x"})";
  std::ofstream(app.data_root() / "ai-stems" / "x.wav") << "wav";
  const JsonValue list = json_parse(answer(app, "ai_separations").substr(3)).value();
  ASSERT_EQ(list.as_array().size(), 1u) << json_write(list);
  // The record says "dir":"x", but the listing must give the folder where the record was found.
  EXPECT_EQ(list.as_array()[0].find("dir")->as_string(), folder.string());

  const fs::path dest = app.data_root() / "out";
  fs::create_directories(dest);
  const std::string args =
      R"({"dir":")" + folder.string() + R"(","dest":")" + dest.string() + R"(","names":{"vocals":"Voix"}})";
  // The slash and the colon of "AC/DC: Live" each become an underscore, and "vocals" takes its
  // name from the names argument.
  EXPECT_EQ(answer(app, "ai_export_stems", args),
            "ok:[\"" + (dest / "AC_DC_ Live - Voix.wav").string() + "\"]");
  // The same export again must not overwrite the first file; it gets a numbered name.
  EXPECT_EQ(answer(app, "ai_export_stems", args),
            "ok:[\"" + (dest / "AC_DC_ Live - Voix (2).wav").string() + "\"]");
  // Here dest is the file exported above, not a folder.
  const std::string to_file = R"({"dir":")" + folder.string() + R"(","dest":")" +
                              (dest / "AC_DC_ Live - Voix.wav").string() + R"(","names":{}})";
  EXPECT_EQ(answer(app, "ai_export_stems", to_file),
            R"(err:{"code":"settings.invalidDir","params":{"path":")" +
                (dest / "AC_DC_ Live - Voix.wav").string() + "\"}}");

  // A stem replaced by a FIFO (whose copy used to wait for a writer for ever) or by a link to a device:
  // the export is refused at once, and leaves no file.
  for (const testing::PlantedFile& plant : testing::kPlantedFiles) {
    SCOPED_TRACE(plant.what);
    // Clears the real stem in the first round and the previous plant in later ones, so the path is
    // free for the next.
    fs::remove(folder / "vocals.wav");
    ASSERT_TRUE(plant.make(folder / "vocals.wav"));
    // Called directly for a 10 s limit instead of the helper's 30 s; a copy that blocks shows up
    // as no answer.
    const auto r = app.call("ai_export_stems", json_parse(args).value(), 10s);
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(json_write(r->find("err") ? *r->find("err") : *r),
              R"({"code":"io.error","params":{"detail":"pas un fichier ordinaire"}})");
    // The two files are the earlier successful exports, so a refused one has added nothing, not
    // even a partial file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 2);
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
