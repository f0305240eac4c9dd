// Project loudness through the real program: master_measure over projects of generated WAV files
// (imported into the library, added as tracks), the report master_loudness answers, the job's log and
// events, normalisation to a target, the refusals and failures, cancel and retry. libebur128 is the
// loudness reference.
#include <ebur128.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "app/src/project/tests/headless/project_jobs_fixture.h"
#include "zorvane-base/src/text/number_text.h"

namespace zv {
namespace {
using namespace testing;

// Integrated loudness of a 16-bit PCM WAV of ours (44-byte header) by libebur128.
double ebur128_lufs(const fs::path& wav) {
  const std::string bytes = read_text(wav);
  const int channels = static_cast<unsigned char>(bytes[22]);
  std::vector<short> s((bytes.size() - 44) / 2);
  std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
  ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), 48000, EBUR128_MODE_I);
  ebur128_add_frames_short(st, s.data(), s.size() / static_cast<std::size_t>(channels));
  double lufs = 0.0;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}

class MasterHeadless : public ProjectJobsHeadless {
 protected:
  JsonValue measure_args(const fs::path& folder, JsonValue target) {
    return obj({{"path", JsonValue(folder.string())}, {"target", std::move(target)}});
  }
  std::int64_t measure(const fs::path& folder, JsonValue target = JsonValue()) {
    return start("master_measure", measure_args(folder, std::move(target)));
  }
  JsonValue latest() { return ok("master_loudness"); }
  std::size_t changed() { return current().events("master:changed").size(); }
  // Waits (within bounds) for the event count to reach `n`: the notifier runs after the job's end.
  bool changed_reaches(std::size_t n) {
    for (int i = 0; i < 500 && changed() < n; ++i) std::this_thread::sleep_for(20ms);
    return changed() == n;
  }
  // The job's "jobs:update" payloads so far.
  std::vector<JsonValue> updates(std::int64_t id) {
    std::vector<JsonValue> out;
    for (const auto& v : current().events("jobs:update"))
      if (num(*v.find("id")) == id) out.push_back(v);
    return out;
  }
  JsonValue document() { return *ok("project_current").find("document"); }
  void apply_doc(const JsonValue& doc) { apply(doc, std::nullopt); }
};

TEST_F(MasterHeadless, MeasuresTheMixAsTheReferenceDoesAndKeepsTheLatestReport) {
  EXPECT_TRUE(latest().is_null());  // nothing measured yet in this run

  write_wav(media / "sinus.wav", 10.0, 1000.0, 0.1);  // -20 dBFS
  const fs::path folder = project("Sinus", {media / "sinus.wav"});
  const std::int64_t job = measure(folder);
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  bool measuring = false;
  for (const auto& u : updates(job))
    measuring |= u.find("step")->is_string() && u.find("step")->as_string() == "master.measuring";
  EXPECT_TRUE(measuring);
  ASSERT_TRUE(changed_reaches(1));

  const JsonValue r = latest();
  ASSERT_TRUE(r.is_object()) << json_write(r);
  std::vector<std::string> keys;
  for (const auto& m : r.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "mastering", "integrated", "truePeakDb", "target",
                                            "measuredAt"}));
  EXPECT_EQ(r.find("path")->as_string(), folder.string());
  EXPECT_NEAR(r.find("integrated")->as_double(), ebur128_lufs(media / "sinus.wav"), 0.1);
  EXPECT_NEAR(r.find("truePeakDb")->as_double(), -20.0, 0.1);
  EXPECT_TRUE(r.find("target")->is_null());
  EXPECT_FALSE(r.find("mastering")->find("on")->as_bool());
  EXPECT_GT(num(*r.find("measuredAt")), 1700000000000);
  const auto log = log_of(job);
  ASSERT_EQ(log.size(), 1u);
  const JsonValue params = json_parse(log[0].substr(log[0].find('{'))).value();
  EXPECT_EQ(log[0].substr(0, log[0].find('{')), "info master.measured ");
  EXPECT_EQ(params.find("gainDb")->as_string(), "0");
  EXPECT_NEAR(std::stod(params.find("lufs")->as_string()), r.find("integrated")->as_double(), 1e-9);
  EXPECT_EQ(params.find("truePeak")->as_string(), f64_display_text(r.find("truePeakDb")->as_double()));

  // A silent project measured next takes the report's place.
  write_wav(media / "silence.wav", 2.0, 1000.0, 0.0);
  const fs::path quiet = project("Silence", {media / "silence.wav"});
  const std::int64_t second = measure(quiet);
  ASSERT_EQ(state_of(second), "done") << failure_of(second);
  ASSERT_TRUE(changed_reaches(2));
  const JsonValue s = latest();
  EXPECT_EQ(s.find("path")->as_string(), quiet.string());
  EXPECT_TRUE(s.find("integrated")->is_null());
  EXPECT_EQ(json_write(*s.find("truePeakDb")), "-150.0");
  const auto quiet_log = log_of(second);
  ASSERT_EQ(quiet_log.size(), 1u);
  EXPECT_NE(quiet_log[0].find(R"("lufs":"—")"), std::string::npos) << quiet_log[0];

  // The report lives in memory only.
  ASSERT_EQ(app.close_and_wait(), 0);
  restart(env());
  EXPECT_TRUE(ok("master_loudness").is_null());
}

TEST_F(MasterHeadless, NormalisesTheGainWithoutTouchingTheProject) {
  write_wav(media / "sinus.wav", 10.0, 1000.0, 0.1);
  const fs::path folder = project("Sinus", {media / "sinus.wav"});
  const std::string before = read_text(folder / "project.json");

  const std::int64_t job = measure(folder, JsonValue(-14));
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  ASSERT_TRUE(changed_reaches(1));
  const JsonValue r = latest();
  EXPECT_LE(std::fabs(r.find("integrated")->as_double() + 14.0), 0.1);
  EXPECT_EQ(json_write(*r.find("target")), "-14.0");
  EXPECT_TRUE(r.find("mastering")->find("on")->as_bool());  // forced on for the render
  EXPECT_NEAR(r.find("mastering")->find("gainDb")->as_double(), 6.0, 0.5);
  EXPECT_EQ(read_text(folder / "project.json"), before);

  double last = 0.0;
  bool first_pass = true;
  for (const auto& u : updates(job)) {
    const double p = u.find("progress")->as_double();
    EXPECT_GE(p, last) << json_write(u);
    last = p;
    const JsonValue* step = u.find("step");
    if (step->is_string()) {
      EXPECT_EQ(step->as_string(), "master.normalizing");
    }
    if (first_pass && p > 0.25) first_pass = false;
  }
  EXPECT_FALSE(first_pass);  // a second render was made

  // Refused before any job: out-of-range targets answer their own text.
  const std::size_t jobs = ok("jobs_list").as_array().size();
  for (const char* t : {"-8.99", "-30.01"}) {
    EXPECT_EQ(err("master_measure", measure_args(folder, json_parse(t).value())),
              std::string(R"({"code":"master.invalidTarget","params":{"target":")") + t + "\"}}");
  }
  EXPECT_EQ(ok("jobs_list").as_array().size(), jobs);
  for (int t : {-30, -9}) EXPECT_NE(measure(folder, JsonValue(t)), 0);

  // A silent project cannot be brought to a target: the job fails and the report stays.
  const JsonValue all = ok("jobs_list");
  for (const auto& v : all.as_array()) end_of(num(*v.find("id")));
  ASSERT_TRUE(changed_reaches(3));
  const std::string kept = json_write(latest());
  write_wav(media / "silence.wav", 1.0, 1000.0, 0.0);
  const fs::path quiet = project("Silence", {media / "silence.wav"});
  EXPECT_EQ(failure_of(measure(quiet, JsonValue(-14))), R"({"code":"master.silent","params":{}})");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(changed(), 3u);
  EXPECT_EQ(json_write(latest()), kept);
}

TEST_F(MasterHeadless, FailuresPeaksAboveFullScaleAndTheGainClamp) {
  write_wav(media / "plein.wav", 3.0, 997.0, 1.0);  // full scale
  write_wav(media / "perdu.wav", 1.0);
  const fs::path folder = project("Essais", {media / "plein.wav", media / "perdu.wav"}, {"Plein", "Perdu"});

  JsonValue doc = document();
  at(doc, "tracks").as_array()[0].set("mute", true);
  at(doc, "tracks").as_array()[1].set("mute", true);
  apply_doc(doc);  // unsaved: the open document is what is measured
  EXPECT_EQ(failure_of(measure(folder)), R"({"code":"export.nothingAudible","params":{}})");

  at(doc, "tracks").as_array()[1].set("mute", false);
  apply_doc(doc);
  fs::remove(media / "perdu.wav");
  EXPECT_EQ(failure_of(measure(folder)), R"({"code":"export.sourceMissing","params":{"name":"Perdu"}})");

  // Chain off, the track at +6 dB: the peak is reported above full scale, not clipped to it.
  at(doc, "tracks").as_array()[0].set("mute", false).set("gainDb", 6.0);
  at(doc, "tracks").as_array()[1].set("mute", true);
  apply_doc(doc);
  const std::int64_t hot = measure(folder);
  ASSERT_EQ(state_of(hot), "done") << failure_of(hot);
  EXPECT_NEAR(latest().find("truePeakDb")->as_double(), 6.0, 0.2);

  // More than +24 dB needed: the job stops at the clamp.
  at(doc, "tracks").as_array()[0].set("gainDb", -60.0);
  apply_doc(doc);
  const std::int64_t low = measure(folder, JsonValue(-9));
  ASSERT_EQ(state_of(low), "done") << failure_of(low);
  const JsonValue r = latest();
  EXPECT_EQ(json_write(*r.find("mastering")->find("gainDb")), "24.0");
  EXPECT_NEAR(r.find("integrated")->as_double(), -60.0 + 24.0, 0.3);
  EXPECT_NE(log_of(low).at(0).find(R"("gainDb":"24")"), std::string::npos);
}

TEST_F(MasterHeadless, CancelInTheSecondRenderThenRetry) {
  write_wav(media / "long.wav", 60.0, 1000.0, 0.1);
  const fs::path folder = project("Long", {media / "long.wav"});
  const std::int64_t first = measure(folder);
  ASSERT_EQ(state_of(first), "done");
  ASSERT_TRUE(changed_reaches(1));
  const std::string kept = json_write(latest());

  // Paused and looked at until the second render runs, then cancelled there.
  const std::int64_t job = measure(folder, JsonValue(-14));
  // Only a running job can be paused.
  ASSERT_TRUE(current().wait_event("jobs:update", 60s, [job](const JsonValue& v) {
    return num(*v.find("id")) == job && v.find("state")->as_string() == "running";
  }));
  auto progress_of = [&]() -> std::pair<std::string, double> {
    const JsonValue list = ok("jobs_list");
    for (const auto& v : list.as_array())
      if (num(*v.find("id")) == job) return {v.find("state")->as_string(), v.find("progress")->as_double()};
    return {"", 0.0};
  };
  bool in_second = false;
  for (int i = 0; i < 3000 && !in_second; ++i) {
    ok("job_pause", obj({{"id", JsonValue(job)}}));
    std::pair<std::string, double> s;
    for (int k = 0; k < 500 && (s = progress_of()).first != "paused"; ++k) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(s.first, "paused");
    std::this_thread::sleep_for(5ms);  // the body reaches its checkpoint
    const double p = progress_of().second;
    ASSERT_LT(p, 0.5) << "the second render ended before it was caught";
    in_second = p > 0.25;
    if (!in_second) {
      ok("job_resume", obj({{"id", JsonValue(job)}}));
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(in_second);
  ok("job_cancel", obj({{"id", JsonValue(job)}}));
  EXPECT_EQ(state_of(job), "cancelled");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(changed(), 1u);
  EXPECT_EQ(json_write(latest()), kept);

  // The retry measures the project as it is then: 6 dB quieter (unsaved), so 6 dB more gain to reach
  // the same target.
  JsonValue doc = document();
  at(doc, "tracks").as_array()[0].set("gainDb", -6.0);
  apply_doc(doc);
  const JsonValue retried = ok("job_retry", obj({{"id", JsonValue(job)}}));
  ASSERT_TRUE(retried.is_integer());
  ASSERT_EQ(state_of(num(retried)), "done") << failure_of(num(retried));
  ASSERT_TRUE(changed_reaches(2));
  const double unedited = json_parse(kept).value().find("integrated")->as_double();
  const JsonValue r = latest();
  EXPECT_LE(std::fabs(r.find("integrated")->as_double() + 14.0), 0.1);
  EXPECT_NEAR(r.find("mastering")->find("gainDb")->as_double(), -14.0 - (unedited - 6.0), 0.3);

  // Once the project is gone there is nothing to retry.
  ok("project_close", obj({{"discard", JsonValue(true)}}));
  fs::remove_all(folder);
  EXPECT_EQ(err("job_retry", obj({{"id", JsonValue(job)}})), R"({"code":"jobs.notRetryable","params":{}})");
}

}  // namespace
}  // namespace zv
