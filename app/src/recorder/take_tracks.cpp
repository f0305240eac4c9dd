/*
 * Turns recorded files into tracks of the open project by two routes: a take just stopped, and
 * takes the project found unlisted. Both routes probe each file, give it a path relative to the
 * project, append all tracks in one call and pass the resulting view on to the player. The stop
 * route also mutes older takes and saves the project; the recovery route does neither. A failure
 * of the recording or of one recovered file is held back until the readable takes are in.
 */
#include "app/src/recorder/take_tracks.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/library/library_service.h"
#include "app/src/player/player.h"
#include "app/src/project/library_tracks.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_player.h"
#include "app/src/project/project_service.h"
#include "app/src/project/project_takes.h"
#include "app/src/recorder/recorder_capture.h"
#include "zorvane-audio/src/record/take_file.h"
#include "zorvane-audio/src/record/take_name.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Every file is probed before the document is touched, so one unreadable take returns its error
// with no track added.
AppResult<ProjectView> add_takes(ProjectService& projects, Player& player, const LibraryService& library,
                                 const StoppedRecording& stopped) {
  const auto open = project_current_view(projects);
  if (!open || !path_eq(fs::path(open->path), stopped.project_path))
    return Err{app_error_new("record.projectClosed")};

  std::vector<NewTrack> items;
  items.reserve(stopped.takes.size());
  for (const auto& t : stopped.takes) {
    ZV_TRY_ASSIGN(TrackSource source, track_source_probe(library, t.take.path));
    source.path = path_relative_slashes(stopped.project_path, t.take.path);
    items.push_back(NewTrack{t.name, std::move(source)});
  }
  ZV_TRY_ASSIGN(ProjectView view, project_append_tracks(projects, items));
  // Works on a copy, and applies it only if a mute changed, so a first take of a name costs no
  // second change.
  Document doc = view.document;
  if (recorder_mute_older_takes(doc, items.size())) {
    ZV_TRY_ASSIGN(view, project_apply_document(projects, std::move(doc), std::nullopt));
  }
  ZV_TRY_ASSIGN(view, project_save_current(projects, std::nullopt));
  return engine_sync_project_view(player, std::move(view));
}

}  // namespace

bool recorder_mute_older_takes(Document& doc, std::size_t new_count) {
  // Clamped so that a count above the track total starts at 0 instead of wrapping: 3 new takes in
  // 1 track give 1 - 1 = 0.
  const std::size_t first_new = doc.tracks.size() - std::min(new_count, doc.tracks.size());
  std::vector<std::string> new_names, new_bases;
  for (std::size_t i = first_new; i < doc.tracks.size(); ++i) {
    new_names.push_back(doc.tracks[i].name);
    new_bases.emplace_back(audio::recorder_take_name(doc.tracks[i].name));
  }
  auto contains = [](const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  bool changed = false;
  for (auto& t : doc.tracks) {
    const std::string_view base = audio::recorder_take_name(t.name);
    // A name equal to its own base carries no take number and is left alone. With "Voix (prise 1)"
    // to "(prise 3)" and one new take, the base "Voix" matches all three, but the third is in
    // new_names, so 1 and 2 are muted.
    if (t.mute || base == t.name || !contains(new_bases, base) || contains(new_names, t.name)) continue;
    t.mute = true;
    changed = true;
  }
  return changed;
}

AppResult<ProjectView> recorder_stop(RecorderSlot& slot, Player& player, ProjectService& projects,
                                     const LibraryService& library) {
  const audio::EngineHandle& engine = *player.engine;
  engine.pause();
  engine.metronome_stop();
  ZV_TRY_ASSIGN(StoppedRecording stopped, recorder_stop_capture(slot));
  // With nothing recorded there is nothing to add, so the failure is answered at once.
  if (stopped.failure && stopped.takes.empty()) return Err{*stopped.failure};
  ZV_TRY_ASSIGN(ProjectView view, add_takes(projects, player, library, stopped));
  if (stopped.failure) return Err{*stopped.failure};
  return view;
}

AppResult<ProjectView> recorder_recover_takes(ProjectService& projects, Player& player,
                                              const LibraryService& library, bool accept) {
  ZV_TRY_ASSIGN(UnlistedTakes offer, project_take_unlisted_takes(projects));
  std::vector<NewTrack> items;
  std::optional<AppError> failure;
  // A refused offer loops over an empty list, so it falls through to the unchanged current view
  // below.
  for (const std::string& relative : accept ? offer.takes : std::vector<std::string>{}) {
    const fs::path file = offer.folder / relative;
    (void)audio::take_file_repair(file);  // not a take of ours: the probe judges the file as it is
    auto source = track_source_probe(library, file);
    if (!source.ok()) {
      // Only the first error is kept; later files are still tried.
      if (!failure) failure = source.error();
      continue;
    }
    source.value().path = relative;
    const auto name = project_take_track_name(file.filename().string());
    items.push_back(NewTrack{name.value_or(file.stem().string()), std::move(source).value()});
  }
  // Returns before the append, so an empty list makes no change to the project.
  if (items.empty()) {
    if (failure) return Err{*failure};
    auto view = project_current_view(projects);
    if (!view) return Err{app_error_new("project.notOpen")};
    return *std::move(view);
  }
  ZV_TRY_ASSIGN(ProjectView view, project_append_tracks(projects, items));
  ZV_TRY_ASSIGN(view, engine_sync_project_view(player, std::move(view)));
  if (failure) return Err{*failure};
  return view;
}

}  // namespace zv
