// The loop tool's listening project over the stems of a separation, with a stems provider of the test's
// own: the program has no separation storage to offer stems through yet.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/src/library/engine_decoder.h"
#include "app/src/library/library_service.h"
#include "app/src/listening/listening_projects.h"
#include "app/src/player/player.h"
#include "app/src/playlist/playlists_state.h"
#include "app/src/project/project_service.h"
#include "app/src/repair/repairs_state.h"
#include "app/src/separation/models.h"
#include "app/src/settings/settings.h"
#include "app/src/store/library_files.h"
#include "app/src/store/store.h"
#include "zorvane-audio/src/wav/wav_header.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

using Stems = std::vector<std::pair<std::string, fs::path>>;

// A 16-bit stereo WAV at 48 kHz holding a sine.
void write_wav(const fs::path& path, double seconds, double hz = 440.0) {
  // Two channels of two bytes make four bytes a frame: 0.5 s gives 24000 frames, so 96000 bytes of
  // samples follow the header.
  const audio::wav::Layout layout{.rate = 48000, .channels = 2, .sample_bytes = 2};
  const auto frames = static_cast<std::uint32_t>(seconds * layout.rate);
  std::vector<std::uint8_t> bytes(audio::wav::header_size(layout) + frames * 4u);
  // The header writer's return value is used as the offset of the first sample.
  std::uint8_t* out = bytes.data() + audio::wav::header_write(layout, frames * 4u, bytes.data());
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The peak of 16383 is about half of full scale. The signed value goes through uint16_t so
    // that its two's complement bits are what gets stored: -1 becomes 65535.
    const auto s = static_cast<std::uint16_t>(std::lround(16383.0 * std::sin(2.0 * M_PI * hz * i / 48000.0)));
    for (int c = 0; c < 2; ++c, out += 2) audio::wav::put_u16(out, s);
  }
  // An ofstream creates no folders, and the stems go into one that does not exist before the first
  // of them is written.
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the caller can hash or
  // probe the complete file right away.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Gives each test a database, a library of one song and the services a listening project needs,
// all in a folder of its own. The services live as long as the test, so successive calls meet the
// project left by the one before.
class LoopsStems : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zv-stems-XXXXXX";
    dir = ::mkdtemp(tmpl);
    store = open_database(dir / "zorvane.db").value();
    library = library_with_decoder(library_new(store, dir, dir / "cache", {}), library_engine_decoder());
    // The provider ignores its argument and reads the `stems` member at each call, so a test
    // changes what is offered by assigning that member, without building the library again.
    library = library_with_stems(std::move(library), [this](const std::string&) { return stems; });
    projects = projects_service_new(store, {});
    settings.value.projects_dir = (dir / "Projets").string();
    repairs = repairs_state_new(dir, {});
    playlists = playlists_state_new(dir, {});

    const fs::path song = dir / "chanson.wav";
    write_wav(song, 0.5);
    // The row is inserted by hand instead of by a scan, so its values must agree with what
    // write_wav made above: 500 ms, 48000 Hz, 2 channels, and the hash of the real file.
    ScannedFile f;
    f.path = song.string();
    f.sha256 = sha256_file(song, [] { return AppResult<void>{Ok{}}; }).value();
    f.format = "WAV";
    f.duration_ms = 500;
    f.sample_rate = 48000;
    f.channels = 2;
    file_id = library_insert_file(*store, f).value();
  }
  void TearDown() override {
    // The open project lies inside the folder, so it is let go before the folder is deleted.
    project_release_current(projects);
    fs::remove_all(dir);
  }

  // The view or the error, as JSON.
  JsonValue loops_project(const TrackNames& names) {
    ListeningServices services{projects, player, library, settings, repairs, playlists, separations};
    // The qualification is needed: inside this method the plain name finds the method itself,
    // which hides the function.
    auto view = zv::loops_project(services, file_id, "L", names);
    if (view.ok()) return project_view_json(view.value());
    JsonValue error = JsonValue::object();
    error.set("error", apperror_to_json_value(view.error()));
    return error;
  }
  // An answer without a document, such as an error, comes back whole as the only name, so that a
  // failed comparison prints it.
  static std::vector<std::string> names_of(const JsonValue& view) {
    std::vector<std::string> out;
    const JsonValue* doc = view.find("document");
    if (!doc) return {json_write(view)};
    for (const auto& t : doc->find("tracks")->as_array()) out.push_back(t.find("name")->as_string());
    return out;
  }
  // Comparing this time before and after a call shows whether the call wrote the project file.
  fs::file_time_type saved(const JsonValue& view) {
    return fs::last_write_time(fs::path(view.find("path")->as_string()) / "project.json");
  }

  fs::path dir;
  StoreHandle store;
  LibraryService library;
  ProjectService projects;
  Player player;  // no engine: the project is never loaded into one here
  SettingsState settings;
  RepairsState repairs;
  PlaylistsState playlists;
  AiState separations;
  // Empty until a test fills it, so the first project holds the original alone.
  Stems stems;
  std::int64_t file_id = 0;
};

TEST_F(LoopsStems, StemsOfALaterSeparationAreAddedOnceEach) {
  JsonValue v = loops_project({});
  EXPECT_EQ(names_of(v), std::vector<std::string>{"original"});

  write_wav(dir / "sep" / "vocals.wav", 0.5, 220.0);
  write_wav(dir / "sep" / "drums.wav", 0.5, 110.0);
  // Written now but offered only in the last step, as the stem whose probe works.
  write_wav(dir / "sep" / "bass.wav", 0.5, 55.0);
  stems = {{"vocals", dir / "sep" / "vocals.wav"}, {"drums", dir / "sep" / "drums.wav"}};
  // Only the vocals get a display name here; the drums fall back to their key.
  v = loops_project({{"vocals", "Voix"}});
  EXPECT_EQ(names_of(v), (std::vector<std::string>{"original", "Voix", "drums"}));
  EXPECT_FALSE(v.find("dirty")->as_bool());

  const auto written = saved(v);
  // The same stems again, with no names given: "Voix" stays, the view is identical and the file is
  // not rewritten.
  EXPECT_EQ(json_write(loops_project({})), json_write(v));
  EXPECT_EQ(saved(v), written);

  // One stem fails its probe: the answer is its error, and the stem before it is not added either.
  stems.push_back({"bass", dir / "sep" / "bass.wav"});
  // This file is never written, so its probe fails after that of the bass.
  stems.push_back({"other", dir / "sep" / "other.wav"});
  const JsonValue failed = loops_project({});
  ASSERT_TRUE(failed.find("error")) << json_write(failed);
  // The failed call answered only an error, so the tracks are read from the project service.
  const auto now = project_current_view(projects);
  ASSERT_TRUE(now);
  EXPECT_EQ(names_of(project_view_json(*now)), (std::vector<std::string>{"original", "Voix", "drums"}));
}

}  // namespace
}  // namespace zv
