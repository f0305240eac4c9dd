/*
 * Opens or creates the project of an origin key and hands back its view, with the small steps used
 * around it. The open project is tried first, then the projects folder, and creation comes last.
 * The view is read only after any switch, so it describes the project then open.
 */
#include "app/src/listening/listening_steps.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_service.h"
#include "app/src/settings/settings.h"

namespace zv {
namespace fs = std::filesystem;

// Returns a reference to the map's entry or to the key itself, so a caller passing a temporary key
// must copy the result within the same expression.
const std::string& listening_track_name(const TrackNames& names, const std::string& key) {
  const auto it = names.find(key);
  return it == names.end() ? key : it->second;
}

AppResult<ProjectView> listening_current(ProjectService& projects) {
  auto view = project_current_view(projects);
  if (!view) return zv::Err{app_error_new("project.notOpen")};
  return std::move(*view);
}

AppResult<ProjectView> listening_save(ProjectService& projects) {
  return project_save_current(projects, std::nullopt);
}

AppResult<OpenedListening> listening_open_by_origin(ListeningServices& s, const std::string& key,
                                                    const std::string& name) {
  const auto open = project_current_view(s.projects);
  bool created = false;
  if (!open || open->document.origin != key) {
    const fs::path dir = settings_projects_dir(s.settings);
    if (const auto found = project_find_by_origin(dir, key)) {
      ZV_TRY(project_switch_open(s.projects, s.player, *found));
    } else {
      ZV_TRY(project_switch_create(s.projects, s.player, dir, name, key));
      created = true;
    }
  }
  ZV_TRY_ASSIGN(ProjectView view, listening_current(s.projects));
  return OpenedListening{std::move(view), created};
}

}  // namespace zv
