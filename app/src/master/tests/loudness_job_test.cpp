// The measurement's decision rule, its task and the passes over small generated projects (sox makes the
// sources in a scratch folder); the report's JSON form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/src/master/loudness_job.h"
#include "app/src/master/master_state.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(MasterDecide, Table) {
  struct Case {
    std::optional<double> target, integrated;
    float gain;
    int pass;
    MasterNext next;
    float next_gain;
  } cases[] = {
      {std::nullopt, -20.0, 0.0f, 0, MasterNext::Finished, 0.0f},  // no target: one pass, whatever it read
      {std::nullopt, std::nullopt, 0.0f, 0, MasterNext::Finished, 0.0f},
      {-14.0, std::nullopt, 0.0f, 0, MasterNext::Silent, 0.0f},
      {-14.0, -14.1, 0.0f, 0, MasterNext::Finished, 0.0f},  // within 0.1 LU, both ends
      {-14.0, -13.9, 0.0f, 0, MasterNext::Finished, 0.0f},
      {-14.0, -20.0, 0.0f, 0, MasterNext::Again, 6.0f},
      {-14.0, -20.0, 1.5f, 2, MasterNext::Again, 7.5f},
      {-14.0, -20.0, 1.5f, 3, MasterNext::Finished, 1.5f},   // the fourth render is the last
      {-9.0, -60.0, 0.0f, 0, MasterNext::Again, 24.0f},      // clamped
      {-9.0, -36.0, 24.0f, 1, MasterNext::Finished, 24.0f},  // the clamp holds: nothing left to try
      {-30.0, -2.0, 0.0f, 0, MasterNext::Again, -24.0f},
      {-14.0, -14.0 - 1e-7, 3.0f, 0, MasterNext::Finished, 3.0f},
  };
  for (const Case& c : cases) {
    const MasterDecision d = master_decide(c.target, c.integrated, c.gain, c.pass);
    EXPECT_EQ(d.next, c.next) << c.target.value_or(0) << " " << c.integrated.value_or(0) << " " << c.pass;
    if (c.next != MasterNext::Silent) {
      EXPECT_EQ(d.gain, c.next_gain);
    }
  }
  // The correction is computed in double precision, then rounded once to single.
  const MasterDecision d = master_decide(-14.0, -14.3, 0.1f, 0);
  EXPECT_EQ(d.gain, static_cast<float>(static_cast<double>(0.1f) + 0.3));
}

TEST(LoudnessReport, JsonKeysInOrderAndNonFiniteAsNull) {
  LoudnessReport r;
  r.path = "/p/Démo.zorvane";
  r.integrated = -14.05;
  r.truePeakDb = -1.5;
  r.target = -14.0;
  r.measuredAt = 1700000000123;
  r.mastering.on = true;
  r.mastering.gainDb = 5.3f;
  const std::string text = json_write(loudness_report_to_json(r));
  EXPECT_EQ(text.rfind(R"({"path":"/p/Démo.zorvane","mastering":{"on":true,"eq":[)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("gainDb":5.3,"limiter")"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("},\"integrated\"")),
            R"(},"integrated":-14.05,"truePeakDb":-1.5,"target":-14.0,"measuredAt":1700000000123})");

  r.integrated = std::nullopt;
  r.target = kNan;
  r.truePeakDb = kInf;
  const std::string none = json_write(loudness_report_to_json(r));
  EXPECT_EQ(none.substr(none.find("},\"integrated\"")),
            R"(},"integrated":null,"truePeakDb":null,"target":null,"measuredAt":1700000000123})");
}

TEST(MasterState, ReplaceAnnouncesAfterTheLockAndCopiesAreDeep) {
  int events = 0;
  MasterState state;
  state = master_state_new(ChangeNotifier("master:changed", [&](const std::string& e, const std::string& p) {
    EXPECT_EQ(e, "master:changed");
    EXPECT_EQ(p, "null");
    // The lock is free again: a reader from the notifier does not wait.
    EXPECT_TRUE(master_latest_loudness(state).has_value());
    ++events;
  }));
  EXPECT_FALSE(master_latest_loudness(state).has_value());
  LoudnessReport a;
  a.path = "/a";
  master_replace_report(state, a);
  auto copy = master_latest_loudness(state);
  ASSERT_TRUE(copy);
  copy->path = "/changed";
  EXPECT_EQ(master_latest_loudness(state)->path, "/a");
  MasterState shared = state;
  a.path = "/b";
  master_replace_report(shared, a);
  EXPECT_EQ(master_latest_loudness(state)->path, "/b");
  EXPECT_EQ(events, 2);
}

TEST(MasterMakeJob, TargetRangeAndParams) {
  const MasterState state = master_state_new({});
  struct Case {
    std::optional<double> target;
    std::string refused;  // the "target" parameter, or empty when accepted
  } cases[] = {
      {std::nullopt, ""}, {-30.0, ""},   {-9.0, ""},      {-14.0, ""},   {-8.99, "-8.99"},
      {-30.01, "-30.01"}, {kInf, "inf"}, {-kInf, "-inf"}, {kNan, "NaN"}, {0.0, "0"},
  };
  for (const Case& c : cases) {
    auto task = master_loudness_job_spec(state, "/p/A.zorvane", Document{}, c.target);
    if (c.refused.empty()) {
      ASSERT_TRUE(task.ok()) << task.error().code;
      EXPECT_EQ(task.value().kind, "master.loudness");
      EXPECT_TRUE(task.value().pausable);
      EXPECT_EQ(json_write(task.value().params),
                c.target ? R"({"path":"/p/A.zorvane","target":)" + json_write(JsonValue(*c.target)) + "}"
                         : R"({"path":"/p/A.zorvane","target":null})");
    } else {
      ASSERT_FALSE(task.ok());
      EXPECT_EQ(task.error().code, "master.invalidTarget");
      ASSERT_EQ(task.error().params.size(), 1u);
      EXPECT_EQ(task.error().params.begin()->second, c.refused);
    }
  }
}

// ---- the passes over generated sources

class MasterPasses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("zv-master-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // A stereo sox file at `rate` with the given effect chain, e.g. "synth 2 sine 1000 gain -20".
  static fs::path sox(const std::string& name, int rate, const std::string& effects) {
    const fs::path p = dir / name;
    if (!fs::exists(p)) {
      const std::string cmd = "sox -D -n -r " + std::to_string(rate) + " -b 16 -c 2 '" + p.string() + "' " +
                              effects + " >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    return p;
  }
  static Document doc_of(const std::vector<fs::path>& sources, std::int64_t rate, std::int64_t ms) {
    Document d;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      Track t;
      t.id = "t" + std::to_string(i);
      t.name = "Piste " + std::to_string(i + 1);
      t.source.path = sources[i].string();
      t.source.sampleRate = rate;
      t.source.durationMs = ms;
      d.tracks.push_back(t);
    }
    return d;
  }

  struct Run {
    AppResult<LoudnessReport> report = zv::Err{app_error_new("none")};
    std::vector<std::pair<double, std::string>> progress;
    int checkpoints = 0;
  };
  static Run run(const Document& doc, std::optional<double> target, int cancel_at = 0) {
    Run r;
    MasterProgress p;
    p.report = [&r](double f, std::string_view s) { r.progress.emplace_back(f, std::string(s)); };
    p.checkpoint = [&r, cancel_at]() -> AppResult<void> {
      if (++r.checkpoints == cancel_at) return zv::Err{app_error_new("jobs.cancelled")};
      return Ok{};
    };
    r.report = master_measure_passes(dir, "P", doc, target, p);
    return r;
  }

  static inline fs::path dir;
};

TEST_F(MasterPasses, PassCountProgressAndClamp) {
  const fs::path quiet = sox("quiet.wav", 48000, "synth 2 sine 1000 gain -60");
  const Document doc = doc_of({quiet}, 48000, 2000);
  const Run one = run(doc, std::nullopt);
  ASSERT_TRUE(one.report.ok()) << one.report.error().code;
  const int per_pass = one.checkpoints;
  ASSERT_GT(per_pass, 10);
  EXPECT_EQ(one.report.value().mastering.on, false);
  EXPECT_NEAR(*one.report.value().integrated, -60.0, 0.2);  // a 1 kHz stereo sine: its peak level

  // +51 dB asked for: the first correction hits the clamp, the second render stops there.
  const Run clamped = run(doc, -9.0);
  ASSERT_TRUE(clamped.report.ok()) << clamped.report.error().code;
  EXPECT_EQ(clamped.checkpoints, 2 * per_pass);
  EXPECT_EQ(clamped.report.value().mastering.gainDb, 24.0f);
  EXPECT_TRUE(clamped.report.value().mastering.on);
  EXPECT_NEAR(*clamped.report.value().integrated, -60.0 + 24.0, 0.2);

  // Progress never falls, stays in each pass's quarter and carries the step of the run.
  double last = 0.0;
  for (const auto& [f, step] : clamped.progress) {
    EXPECT_EQ(step, "master.normalizing");
    EXPECT_GE(f, last);
    last = f;
  }
  for (int i = 0; i <= per_pass; ++i) EXPECT_LE(clamped.progress[i].first, 0.25);
  EXPECT_DOUBLE_EQ(last, 0.5);
  for (const auto& [f, step] : one.progress) EXPECT_EQ(step, "master.measuring");
}

TEST_F(MasterPasses, StoredValuesOutsideTheirRangesAreTheChainsOwn) {
  const fs::path tone = sox("tone.wav", 48000, "synth 2 sine 1000 gain -20");
  Document doc = doc_of({tone}, 48000, 2000);
  // What the chain would apply: 30 dB becomes 24, NaN becomes 0.
  for (float stored : {30.0f, std::nanf("")}) {
    doc.mastering.gainDb = stored;
    doc.speed = 1.0;
    const Run r = run(doc, std::nullopt);
    ASSERT_TRUE(r.report.ok());
    EXPECT_EQ(r.report.value().mastering.gainDb, std::isnan(stored) ? 0.0f : 24.0f);
  }
  // A speed of 0 or NaN plays at 1: the progress still moves through the whole pass.
  doc.mastering.gainDb = 0.0f;
  for (double speed : {0.0, kNan}) {
    doc.speed = speed;
    const Run r = run(doc, std::nullopt);
    ASSERT_TRUE(r.report.ok());
    EXPECT_DOUBLE_EQ(r.progress.back().first, 1.0);
    EXPECT_LT(r.progress[r.progress.size() / 2].first, 0.9);
  }
}

TEST_F(MasterPasses, RateFromTheFirstTrackAndFailures) {
  // The render rate is the first track's stored one within 22050..192000 Hz, else 48000 Hz: the blocks
  // (one checkpoint each) of one second of audio show it.
  const fs::path second = sox("second.wav", 48000, "synth 1 sine 440 gain -20");
  auto blocks = [&](std::int64_t stored_rate) {
    return run(doc_of({second}, stored_rate, 1000), {}).checkpoints;
  };
  const int at48 = blocks(48000);
  EXPECT_EQ(blocks(8000), at48);
  EXPECT_EQ(blocks(384000), at48);
  EXPECT_EQ(blocks(0), at48);
  EXPECT_GT(blocks(96000), at48 * 3 / 2);
  EXPECT_LT(blocks(22050), at48 * 2 / 3);

  const fs::path silent = sox("silent.wav", 48000, "trim 0 1");
  EXPECT_EQ(run(doc_of({silent}, 48000, 1000), -14.0).report.error().code, "master.silent");
  const Run quiet = run(doc_of({silent}, 48000, 1000), std::nullopt);
  ASSERT_TRUE(quiet.report.ok());
  EXPECT_FALSE(quiet.report.value().integrated.has_value());
  EXPECT_EQ(quiet.report.value().truePeakDb, -150.0);

  Document muted = doc_of({silent}, 48000, 1000);
  muted.tracks[0].mute = true;
  EXPECT_EQ(run(muted, std::nullopt).report.error().code, "export.nothingAudible");
  const Run missing = run(doc_of({dir / "absent.wav"}, 48000, 1000), std::nullopt);
  EXPECT_EQ(missing.report.error().code, "export.sourceMissing");
  EXPECT_EQ(missing.report.error().params.at("name"), "Piste 1");

  // A cancel keeps the checkpoint's own error.
  const fs::path tone = sox("tone.wav", 48000, "synth 2 sine 1000 gain -20");
  EXPECT_EQ(run(doc_of({tone}, 48000, 2000), -14.0, 3).report.error().code, "jobs.cancelled");
}

}  // namespace
}  // namespace zv
