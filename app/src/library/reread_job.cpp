/*
 * Resolves library ids to the paths of their files and builds one import job over them, in the
 * order given, repeated ids included.
 */
#include "app/src/library/reread_job.h"

#include <string>
#include <utility>

#include "app/src/library/import_job.h"
#include "app/src/library/library_service.h"

namespace zv {

AppResult<JobTask> library_reread_job_spec(const LibraryService& lib, const std::vector<std::int64_t>& ids) {
  std::vector<std::string> paths;
  for (auto id : ids) {
    ZV_TRY_ASSIGN(ExistingPath p, library_existing_path(lib, id));
    paths.push_back(std::move(p.path));
  }
  return library_import_job_spec(lib, std::move(paths));
}

}  // namespace zv
