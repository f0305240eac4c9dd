// The steps the listening projects share: a role's track name, the open project read again, its save,
// and the project of an origin key opened or created.
#pragma once

#include <string>

#include "app/src/listening/listening_projects.h"
#include "app/src/project/project_view.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

const std::string& listening_track_name(const TrackNames& names, const std::string& key);

// "project.notOpen" when another command closed it meanwhile.
AppResult<ProjectView> listening_current(ProjectService& projects);
AppResult<ProjectView> listening_save(ProjectService& projects);

struct OpenedListening {
  ProjectView view;
  bool created = false;
};
// The project of the origin key: the open one when it carries the key, else the newest folder of the
// projects folder that does, else a new one (empty).
AppResult<OpenedListening> listening_open_by_origin(ListeningServices& s, const std::string& key,
                                                    const std::string& name);

}  // namespace zv
