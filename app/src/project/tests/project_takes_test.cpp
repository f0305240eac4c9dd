// Takes that no document of the project lists: which file names are takes, and what an opening offers.
#include "app/src/project/project_takes.h"

#include "app/src/project/project_history.h"
#include "app/src/project/tests/project_service_fixture.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::ProjectFixture;
using testing::write_text;

TEST(ProjectTakeName, OnlyTheRecordersNamesAreTakes) {
  struct Case {
    const char* file;
    std::optional<std::string> track;
  } cases[] = {
      {"Voix - prise 3.wav", "Voix (prise 3)"},
      {"Voix - prise 3 (2).wav", "Voix (prise 3)"},  // a name already taken when it was recorded
      {"Solo (prise) - prise 12.wav", "Solo (prise) (prise 12)"},
      {"a - prise 1 - prise 2.wav", "a - prise 1 (prise 2)"},
      {"Voix - prise .wav", std::nullopt},
      {"Voix - prise 3x.wav", std::nullopt},
      {"Voix - prise 3.WAV", std::nullopt},
      {"Voix - prise 3 ().wav", std::nullopt},
      {" - prise 3.wav", std::nullopt},
      {"prise 3.wav", std::nullopt},
      {"basse.wav", std::nullopt},
      {".wav", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(project_take_track_name(c.file), c.track) << c.file;
}

using ProjectTakes = ProjectFixture;

TEST_F(ProjectTakes, AnOpeningOffersTheTakesNoDocumentListsWrittenAfterTheSave) {
  const fs::path folder = create("Séance").path;
  const fs::path media = folder / "media";
  ASSERT_TRUE(
      project_append_tracks(svc, {{"Voix (prise 1)", source_file(media / "Voix - prise 1.wav")}}).ok());
  // A source named by an absolute path counts as listed too.
  ASSERT_TRUE(project_append_tracks(svc, {{"Abs", source_file(media / "Abs - prise 1.wav")}}).ok());
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  ASSERT_TRUE(project_close_current(svc, false).ok());
  const auto saved = fs::last_write_time(folder / "project.json");

  // The autosave of an unsaved session holds one more take: it comes back with the autosave, not here.
  Document autosaved = stored(folder);
  autosaved.modifiedAt += 1000;
  autosaved.tracks.push_back(autosaved.tracks.front());
  autosaved.tracks.back().id = "autosaved";
  autosaved.tracks.back().source.path = "media/Chant - prise 4.wav";
  ASSERT_TRUE(project_write_document_file(folder / "autosave.json", autosaved).ok());

  struct File {
    const char* name;
    int seconds_after_save;
  } files[] = {
      {"Voix - prise 1.wav", 5},       // listed
      {"Abs - prise 1.wav", 5},        // listed by its absolute path
      {"Voix - prise 2.wav", 7},       // offered, second
      {"Basse - prise 1 (2).wav", 6},  // offered, first
      {"Voix - prise 0.wav", -60},     // older than the save: the user took it out
      {"Chant - prise 4.wav", 8},      // in the autosave
      {"notes.wav", 9},                // not a take
  };
  for (const auto& f : files) {
    write_text(media / f.name, "RIFF");
    fs::last_write_time(media / f.name, saved + std::chrono::seconds(f.seconds_after_save));
  }
  fs::create_symlink(media / "Voix - prise 2.wav", media / "Lien - prise 1.wav");  // links are no takes
  fs::create_directory(media / "Dossier - prise 1.wav");

  auto opened = project_open_at(svc, folder);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->unlisted_takes,
            (std::vector<std::string>{"media/Basse - prise 1 (2).wav", "media/Voix - prise 2.wav"}));
  EXPECT_TRUE(opened->recoverable.has_value());
  // A save does not answer the offer.
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  EXPECT_EQ(project_current_view(svc)->unlisted_takes.size(), 2u);

  auto taken = project_take_unlisted_takes(svc);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->folder, folder);
  EXPECT_EQ(taken->takes.size(), 2u);
  EXPECT_TRUE(project_current_view(svc)->unlisted_takes.empty());
  EXPECT_TRUE(project_take_unlisted_takes(svc)->takes.empty());

  ASSERT_TRUE(project_close_current(svc, false).ok());
  EXPECT_EQ(project_take_unlisted_takes(svc).error(), app_error_new("project.notOpen"));
}

}  // namespace
}  // namespace zv
