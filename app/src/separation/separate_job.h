// The separation job ("ai.separate"): the source decoded to raw stereo float at 44,100 Hz in a work
// folder, the worker run over it with the preset's settings (once more on the processor when the
// graphics processor runs out of memory), the raw stems turned into WAV files, stems.json written and
// the work folder moved into place. An earlier result at the level asked or better is reused instead.
#pragma once

#include <functional>

#include "app/src/jobs/job_entry.h"
#include "app/src/separation/models.h"
#include "app/src/separation/planning.h"
#include "app/src/separation/separation_records.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

class JobHandle;
class JobRebuildTable;

inline constexpr const char* kAiSeparateKind = "ai.separate";

// What planning needs of the hardware profile, read when the job body starts.
using PlanMachineRead = std::function<PlanMachine()>;

// "ai.unknownModel" {"model"}, "ai.modelMissing" {"model"}. The task carries the AI guard.
AppResult<JobTask> ai_separate_job_spec(const AiState& state, const SeparateRequest& request,
                                        PlanMachineRead machine);
AppResult<void> ai_separate_job(const AiState& state, const SeparationModel& model,
                                const SeparateRequest& request, const PlanMachine& machine, JobHandle& job);

// The retry of the AI features' stored jobs, "ai.model.install" and "ai.separate" (its machine read when
// the retried job runs): nothing for another kind, or when the parameters no longer make a task (model
// gone from the table or no longer installed).
std::optional<JobTask> ai_rebuild_task(const AiState& state, const std::string& kind,
                                       const JsonValue& params);
void ai_register_retry(JobRebuildTable& table, AiState state);

// The worker request for `device`: members in byte order of their names.
JsonValue separate_request_json(const AiState& state, const SeparationModel& model,
                                const SeparationSettings& settings, const std::filesystem::path& work,
                                const std::string& device);

// The job's two file steps, measured on their own: the source decoded into `input` (raw stereo float at
// 44,100 Hz, streamed; the frame count), and the raw stem <work>/<stem>.f32 turned into <stem>.wav and
// then deleted.
AppResult<std::uint64_t> separation_decode_input(const SeparateRequest& request,
                                                 const std::filesystem::path& input, JobHandle& job);
AppResult<void> separation_stem_wav(const std::filesystem::path& work, const std::string& stem);

// The 68-byte header of a stereo 32-bit float WAV file at 44,100 Hz over `data_bytes` of samples.
std::vector<std::uint8_t> stem_wav_header(std::uint32_t data_bytes);

}  // namespace zv
