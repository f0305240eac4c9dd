// What a project render mixes: the audible tracks with their linear gains and the plan's length, the
// refusals of a plan that cannot sound, and the peak's text in the job log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "app/src/project/render_jobs.h"
#include "app/src/project/tests/project_test_files.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

class RenderPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv-render-plan-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder = tmpl;
    testing::write_text(folder / "media" / "a.wav", "RIFF");
    testing::write_text(folder / "b.wav", "RIFF");
  }
  void TearDown() override { fs::remove_all(folder); }

  Track track(const std::string& name, bool mute, bool solo, std::int64_t ms = 1000, float gain_db = 0.0f,
              std::string path = "media/a.wav") {
    Track t;
    t.id = name;
    t.name = name;
    t.source = TrackSource{std::move(path), "", ms, 48000, 2};
    t.gainDb = gain_db;
    t.pan = 0.25f;
    t.mute = mute;
    t.solo = solo;
    return t;
  }

  fs::path folder;
};

TEST_F(RenderPlanTest, AudibleTracksInOrder) {
  const struct {
    std::vector<Track> tracks;
    std::vector<float> gains;  // of the planned tracks, in order
    std::int64_t length_ms;
  } cases[] = {
      {{track("a", false, false, 1000, -6.0f), track("m", true, false, 5000), track("b", false, false, 2500)},
       {std::pow(10.0f, -6.0f / 20.0f), 1.0f},
       2500},
      // A solo silences the others; a muted solo sounds no more than any muted track.
      {{track("a", false, true, 1000), track("b", false, false, 9000), track("c", true, true, 8000)},
       {1.0f},
       1000},
      {{track("a", false, false, 0, -150.0f), track("b", false, false, 0, -200.0f)}, {0.0f, 0.0f}, 1},
  };
  for (const auto& c : cases) {
    Document doc;
    doc.tracks = c.tracks;
    auto plan = project_render_plan(folder, doc);
    ASSERT_TRUE(plan.ok()) << apperror_display(plan.error());
    std::vector<float> gains;
    for (const auto& t : plan.value().tracks) {
      gains.push_back(t.gain);
      EXPECT_EQ(t.path, folder / "media" / "a.wav");
      EXPECT_FLOAT_EQ(t.pan, 0.25f);
      EXPECT_FALSE(t.mute || t.solo);
    }
    ASSERT_EQ(gains.size(), c.gains.size());
    for (std::size_t i = 0; i < gains.size(); ++i) EXPECT_FLOAT_EQ(gains[i], c.gains[i]);
    EXPECT_EQ(plan.value().length_ms, c.length_ms);
  }
}

TEST_F(RenderPlanTest, Refusals) {
  const struct {
    std::vector<Track> tracks;
    const char* want;
  } cases[] = {
      {{}, R"(export.nothingAudible {})"},
      {{track("a", true, true), track("b", false, false)}, R"(export.nothingAudible {})"},
      // The first audible track whose file is gone; a silent one may lack its file.
      {{track("muted", true, false, 1000, 0.0f, "gone.wav"),
        track("lost", false, false, 1000, 0.0f, "gone.wav"),
        track("later", false, false, 1000, 0.0f, "gone2.wav")},
       R"(export.sourceMissing {"name": "lost"})"},
      {{track("up", false, false, 1000, 0.0f, "../b.wav")}, R"(export.sourceMissing {"name": "up"})"},
      {{track("dir", false, false, 1000, 0.0f, "media")}, R"(export.sourceMissing {"name": "dir"})"},
  };
  for (const auto& c : cases) {
    Document doc;
    doc.tracks = c.tracks;
    auto plan = project_render_plan(folder, doc);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(apperror_display(plan.error()), c.want);
  }
  // An absolute source is taken as it stands.
  Document doc;
  doc.tracks = {track("abs", false, false, 1000, 0.0f, (folder / "b.wav").string())};
  EXPECT_TRUE(project_render_plan(folder, doc).ok());
}

TEST(RenderPeakText, OneDecimalFlooredAtSilence) {
  const struct {
    float peak;
    const char* want;
  } cases[] = {{0.0f, "-150.0"}, {1e-9f, "-150.0"}, {1.0f, "0.0"},     {0.5f, "-6.0"},
               {0.966f, "-0.3"}, {2.0f, "6.0"},     {-1.0f, "-150.0"}, {1e-7f, "-140.0"}};
  for (const auto& c : cases) EXPECT_EQ(project_peak_db_text(c.peak), c.want) << c.peak;
  EXPECT_EQ(project_gain_linear(-150.0f), 0.0f);
  EXPECT_EQ(project_gain_linear(0.0f), 1.0f);
  EXPECT_NEAR(project_gain_linear(-149.9f), 3.2e-8f, 1e-9f);
}

}  // namespace
}  // namespace zv
