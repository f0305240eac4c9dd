// The four analysis jobs of a library file: tempo and key into its row ("library.analyze"), the chord
// chart ("library.chords"), the whole-song report with its chords ("library.music") and the note chart
// of the file or of one of its stems ("library.notes"). Builders resolve the file first and fail before
// any job exists; bodies decode once, honour pause and cancel between blocks, and write whole reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/library/library_service.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"
#include "zorvane-transcribe/src/run/transcribe_error.h"

namespace zv {

AppResult<JobTask> library_analyze_job_spec(const LibraryService& lib, std::int64_t id);
AppResult<JobTask> library_chords_job_spec(const LibraryService& lib, std::int64_t id);
AppResult<JobTask> library_music_job_spec(const LibraryService& lib, std::int64_t id);
AppResult<JobTask> library_notes_job_spec(const LibraryService& lib, std::int64_t id,
                                          const std::optional<std::string>& stem);

// Retry rebuilds: `id` must be a JSON integer within i64; for notes the key `stem` must be present.
// A builder failure gives nothing (the job is then not retryable).
std::optional<JobTask> library_analysis_job_from_params(const LibraryService& lib, const std::string& kind,
                                                        const JsonValue& params);
std::optional<JobTask> library_notes_job_from_params(const LibraryService& lib, const JsonValue& params);

// The error a model run that ended without notes gives the job: for a stop, the next checkpoint's
// error (or "jobs.cancelled"); for a failure, "library.notesModel" {detail}.
AppError library_notes_model_result(JobHandle& job, const transcribe::TranscribeError& e);

}  // namespace zv
