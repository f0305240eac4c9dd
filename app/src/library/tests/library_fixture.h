// Test tools of the library: a fresh data root with its database, audio files made with sox and ffmpeg,
// and a job that records what the body reports.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/src/jobs/job_handle.h"
#include "app/src/library/engine_decoder.h"
#include "app/src/library/library_service.h"
#include "app/src/store/store.h"

namespace zv::testing {

// Gives the status from std::system, which is 0 when the command succeeded. A shell reads the
// text, so callers put paths in single quotes, and a path must not contain one itself.
inline int run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// A job handle that runs the body on the test's own thread and records what it reports.
class RecordingJob : public JobHandle {
 public:
  struct Report {
    double fraction;
    std::string step;
  };
  RecordingJob() : JobHandle(1) {}
  // With cancel_after = n the first n calls pass and each later one returns the cancel error; a
  // negative value never cancels.
  AppResult<void> checkpoint() override {
    ++checkpoints;
    // Called without holding mu, so a hook may lock it to read the reports.
    if (on_checkpoint) on_checkpoint();
    if (cancel_after >= 0 && checkpoints > cancel_after) return Err{app_error_new("jobs.cancelled")};
    return Ok{};
  }
  void report_progress(double fraction, std::optional<std::string> step) override {
    std::lock_guard l(mu);
    reports.push_back({fraction, step ? std::move(*step) : std::string()});
  }
  // The number returned is the entry's position counted from 1.
  AppResult<std::int64_t> log(LogLevel level, const AppError& message) override {
    std::lock_guard l(mu);
    logs.emplace_back(level, message);
    return static_cast<std::int64_t>(logs.size());
  }
  // Stays false even after a cancel: the body learns of it only through the error of checkpoint().
  bool cancelled() const override { return false; }
  bool paused() const override { return false; }
  void note_temporary(const std::filesystem::path&) const override {}
  // Copies the matching entries in the order they were logged. It takes no lock, so call it once
  // the body has returned.
  std::vector<AppError> logs_of(const std::string& code) {
    std::vector<AppError> out;
    for (auto& [lvl, e] : logs)
      if (e.code == code) out.push_back(e);
    return out;
  }

  // Guards reports and logs while the body runs.
  std::mutex mu;
  std::atomic<long> checkpoints{0};
  long cancel_after = -1;
  std::function<void()> on_checkpoint;  // runs first at every checkpoint, on the body's thread
  std::vector<Report> reports;
  std::vector<std::pair<LogLevel, AppError>> logs;
};

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char tmpl[] = "/tmp/zv-library-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    auto db = open_database(root / "data" / "zorvane.db");
    ASSERT_TRUE(db.ok()) << apperror_display(db.error());
    // The notifier keeps a pointer to this fixture and counts each announced change, so lib must
    // not be used after the fixture is gone.
    lib = library_new(db.value(), root / "data", root / "cache",
                      ChangeNotifier("library:changed", [this](auto&, auto&) { ++changes; }));
    lib = library_with_decoder(lib, library_engine_decoder());
    media = root / "media";
    std::filesystem::create_directories(media);
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // A stereo 44.1 kHz sine made by sox.
  std::filesystem::path wav(const std::string& name, double seconds = 1.0, double freq = 440.0) {
    auto p = media / name;
    // sox overwrites an existing file, so a second call with the same name gives that path new
    // content. The folder part of the name must exist already. EXPECT is used because ASSERT can
    // only return from void functions.
    EXPECT_EQ(run("sox -n -r 44100 -c 2 -b 16 '" + p.string() + "' synth " + std::to_string(seconds) +
                  " sine " + std::to_string(freq) + " gain -6"),
              0);
    return p;
  }
  std::filesystem::path png(const std::string& name) {
    auto p = media / name;
    EXPECT_EQ(run("ffmpeg -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 '" + p.string() + "'"), 0);
    return p;
  }
  // An MP3 with title, artist and an embedded PNG cover.
  std::filesystem::path mp3_with_cover(const std::string& name, double seconds = 1.0) {
    auto cover = png("cover-src.png");
    auto p = media / name;
    // "-c:v copy" embeds the PNG bytes as they are, so the cover keeps its type. "-f mp3" fixes
    // the format whatever the case of the name's ending.
    EXPECT_EQ(run("ffmpeg -y -f lavfi -i sine=frequency=330:sample_rate=44100:duration=" +
                  std::to_string(seconds) + " -i '" + cover.string() +
                  "' -map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v copy -id3v2_version 3 -metadata "
                  "title=Chanson "
                  "-metadata artist=Artiste -metadata:s:v title=Cover -metadata:s:v comment='Cover (front)' "
                  "-f mp3 '" +
                  p.string() + "'"),
              0);
    // Leaves only the MP3 in the media folder.
    std::filesystem::remove(cover);
    return p;
  }
  std::filesystem::path text_file(const std::string& name, const std::string& content) {
    auto p = media / name;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is returned.
    std::ofstream(p) << content;
    return p;
  }

  std::filesystem::path root, media;
  LibraryService lib;
  std::atomic<int> changes{0};
};

}  // namespace zv::testing
