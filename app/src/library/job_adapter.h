// The retry builders of the library's kinds.
#pragma once

#include "app/src/jobs/job_kinds.h"
#include "app/src/library/library_service.h"

namespace zv {

// Registers "library.import", "library.analyze", "library.chords", "library.music", "library.notes".
void library_register_retry(JobRebuildTable& table, const LibraryService& lib);

}  // namespace zv
