// The listening project the page names by its own origin key, made of library files.
#include <filesystem>
#include <utility>
#include <vector>

#include "app/src/library/library_service.h"
#include "app/src/listening/listening_projects.h"
#include "app/src/listening/listening_steps.h"
#include "app/src/project/library_tracks.h"
#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_player.h"
#include "app/src/project/project_service.h"
#include "app/src/settings/settings.h"

namespace zv {
namespace fs = std::filesystem;

AppResult<ProjectView> origin_project(ListeningServices& s, const std::string& origin,
                                      const std::string& name, const std::vector<std::int64_t>& ids) {
  const fs::path dir = settings_projects_dir(s.settings);
  if (const auto found = project_find_by_origin(dir, origin))
    return project_switch_open(s.projects, s.player, *found);
  // Every id resolved first: a bad one leaves no project behind.
  std::vector<NewTrack> tracks;
  tracks.reserve(ids.size());
  for (std::int64_t id : ids) {
    ZV_TRY_ASSIGN(FileSummary f, library_file_summary(s.library, id));
    tracks.push_back(NewTrack{f.name, track_source_of_file(f)});
  }
  ZV_TRY(project_switch_create(s.projects, s.player, dir, name, origin));
  ZV_TRY(project_append_tracks(s.projects, tracks));
  ZV_TRY_ASSIGN(ProjectView view, listening_save(s.projects));
  return engine_sync_project_view(s.player, std::move(view));
}

}  // namespace zv
