// The loops folder's reads (when a stored analysis counts as there, when not) and the reveal of the
// last export, over files made by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/src/loops/loops_state.h"
#include "app/src/loops/tests/loops_test_files.h"
#include "testing/temp_dir.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

const std::string kKey = std::string(64, 'a');

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets a file's modification time to `seconds` after the epoch.
void set_mtime(const fs::path& p, long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class LoopsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = loops_store_new(tmp_ / "loops", {});
    fs::create_directories(state_.dir);
    LoopReport r;
    r.source = "mix";
    r.duration = 1.0;
    r.sample_rate = 44100;
    report_ = loop_report_write(r);
  }
  // Writes both files of a source: the given report text and 3 peak bytes.
  void analysed(const std::string& stem, const std::string& report) {
    write(loops_report_path(state_, kKey, stem), report);
    write(loops_peaks_path(state_, kKey, stem), "\x01\x80\xff");
  }
  SourcePath source(const std::string& stem, const fs::path& audio) const {
    return SourcePath{audio.string(), kKey, stem};
  }

  testing::TempDir tmp_;
  LoopsState state_;
  std::string report_;
};

TEST_F(LoopsStore, ReportCountsOnlyWhenWholeCurrentAndWithItsPeaks) {
  write(tmp_ / "a.wav", "audio");
  const SourcePath mix = source("mix", tmp_ / "a.wav");
  EXPECT_FALSE(loops_read_report(state_, mix));
  EXPECT_EQ(loops_read_peaks(state_, mix).error(), app_error_new("loops.notAnalyzed"));

  analysed("mix", report_);
  ASSERT_TRUE(loops_read_report(state_, mix));
  EXPECT_EQ(loops_read_report(state_, mix)->sample_rate, 44100u);
  EXPECT_EQ(loops_read_peaks(state_, mix).value(), (std::vector<std::uint8_t>{1, 0x80, 0xff}));

  struct Case {
    const char* what;
    std::string report;
    bool peaks;
  };
  const Case absent[] = {
      {"another format", std::string(report_).replace(10, 1, "2"), true},
      {"no longer decodes", report_.substr(0, report_.size() - 1), true},
      {"not a report", "[]", true},
      {"valid, but its peaks were deleted", report_, false},
  };
  for (const auto& c : absent) {
    analysed("mix", c.report);
    if (!c.peaks) fs::remove(loops_peaks_path(state_, kKey, "mix"));
    EXPECT_FALSE(loops_read_report(state_, mix)) << c.what;
  }
  // A folder where the peaks file should be is no peaks file either.
  analysed("mix", report_);
  fs::remove(loops_peaks_path(state_, kKey, "mix"));
  fs::create_directory(loops_peaks_path(state_, kKey, "mix"));
  EXPECT_FALSE(loops_read_report(state_, mix));
  EXPECT_EQ(loops_read_peaks(state_, mix).error().code, "loops.notAnalyzed");
}

TEST_F(LoopsStore, StemSeparatedAgainAfterItsAnalysisIsNotAnalysed) {
  const fs::path stem_audio = tmp_ / "drums.wav";
  write(stem_audio, "old drums");
  analysed("drums", std::string(report_).replace(report_.find("mix"), 3, "drums"));
  set_mtime(stem_audio, 1000);
  set_mtime(loops_report_path(state_, kKey, "drums"), 2000);
  set_mtime(loops_peaks_path(state_, kKey, "drums"), 2000);
  const SourcePath drums = source("drums", stem_audio);
  ASSERT_TRUE(loops_read_report(state_, drums));
  ASSERT_TRUE(loops_read_peaks(state_, drums).ok());

  // The separation writes the stem again: same key, same stem name, other audio.
  set_mtime(stem_audio, 3000);
  EXPECT_FALSE(loops_read_report(state_, drums));
  EXPECT_EQ(loops_read_peaks(state_, drums).error().code, "loops.notAnalyzed");

  // The file's own audio is keyed by its content: its time says nothing.
  write(tmp_ / "a.wav", "audio");
  analysed("mix", report_);
  set_mtime(tmp_ / "a.wav", 4000);
  set_mtime(loops_report_path(state_, kKey, "mix"), 1000);
  EXPECT_TRUE(loops_read_report(state_, source("mix", tmp_ / "a.wav")));
}

#ifdef ZORVANE_TEST_HOOKS
TEST_F(LoopsStore, RevealTakesTheFirstFileThatStillExists) {
  const fs::path log = tmp_ / "reveal.log";
  ::setenv("ZORVANE_TEST_REVEAL_LOG", log.c_str(), 1);
  EXPECT_EQ(loops_reveal_output(state_).error(), app_error_new("loops.outputMissing"));

  for (const char* name : {"b.wav", "c.wav"}) write(tmp_ / name, "x");
  fs::create_directory(tmp_ / "d.wav");
  state_.last_export->paths = {tmp_ / "d.wav", tmp_ / "a.wav", tmp_ / "b.wav", tmp_ / "c.wav"};
  ASSERT_TRUE(loops_reveal_output(state_).ok());
  fs::remove(tmp_ / "b.wav");
  ASSERT_TRUE(loops_reveal_output(state_).ok());
  fs::remove(tmp_ / "c.wav");
  EXPECT_EQ(loops_reveal_output(state_).error(), app_error_new("loops.outputMissing"));
  ::unsetenv("ZORVANE_TEST_REVEAL_LOG");
  EXPECT_EQ(loops_test::read_text(log), (tmp_ / "b.wav").string() + "\n" + (tmp_ / "c.wav").string() + "\n");
}
#endif

}  // namespace
}  // namespace zv
