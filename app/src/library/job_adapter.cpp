/*
 * Ties each library job kind to the function that rebuilds its task from stored parameters, with a
 * copy of the service held in each callback because the table may call it later.
 */
#include "app/src/library/job_adapter.h"

#include "app/src/library/analysis_jobs.h"
#include "app/src/library/import_job.h"

namespace zv {

void library_register_retry(JobRebuildTable& table, const LibraryService& lib) {
  table.register_kind("library.import",
                      [lib](const JsonValue& p) { return library_import_job_from_params(lib, p); });
  // These kinds share one builder, so the kind is passed along to choose the job.
  table.register_kinds({"library.analyze", "library.chords", "library.music"},
                       [lib](const std::string& kind, const JsonValue& p) {
                         return library_analysis_job_from_params(lib, kind, p);
                       });
  table.register_kind("library.notes",
                      [lib](const JsonValue& p) { return library_notes_job_from_params(lib, p); });
}

}  // namespace zv
