/*
 * Runs a separation from queued task to finished result folder. ai_separate_job_spec checks the
 * model and builds a task whose body calls ai_separate_job; that runs separate_body, which either
 * reuses a result or prepares a work folder, calls separate_in_work and swaps the folder in on
 * success. Within the work folder the order is fixed: the decoder writes input.f32, the worker
 * leaves one raw file per stem, each is turned into a WAV, and stems.json comes last. A retry
 * rebuilds the task from its stored parameters through the same builder, so the same checks apply.
 */
#include "app/src/separation/separate_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/src/ai/install_job.h"
#include "app/src/ai/worker_run.h"
#include "app/src/core/clock.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/player/audio_app_error.h"
#include "app/src/separation/results.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-base/src/file/fd_copy.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/folder_swap.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Decoding, the WAV headers and the record's sample_rate all take this value, so they agree. The
// worker request does not carry the rate.
constexpr std::uint32_t kRate = 44'100;
// Frames asked of the source per read. In stereo floats that is 8,192 * 2 * 4 = 65,536 bytes, and
// a read that returns fewer frames ends the decoding.
constexpr std::size_t kBlockFrames = 8'192;

// A path the worker request cannot carry as text would name another file: refused before any work.
AppResult<std::string> request_text(const fs::path& p) {
  if (!utf8_valid(p.native()))
    return Err{app_error_new("io.error", "path without a text form: " + path_text(p))};
  return p.native();
}

// Buffered appends to a file this job owns.
class RawWriter {
 public:
  // Takes ownership of the descriptor.
  explicit RawWriter(int fd) : fd_(fd) {}
  // The source is left with -1 so that only one of the two destructors closes the descriptor.
  // Bytes still waiting in the buffer move along with their count.
  RawWriter(RawWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)), used_(other.used_) {
    std::memcpy(buf_, other.buf_, used_);
  }
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;
  RawWriter& operator=(RawWriter&&) = delete;
  // Closes without flushing: whatever is still buffered is dropped. That suits an error path, but
  // a file meant to be kept must go through close_synced.
  ~RawWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  AppResult<void> append(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Fills the buffer piece by piece. With 8,000 bytes buffered and 500 to add, the first pass
    // takes 192 and flushes the full 8,192, and the second keeps the other 308 for later.
    while (n > 0) {
      const std::size_t take = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, p, take);
      used_ += take, p += take, n -= take;
      // Emptying a full buffer at once leaves room for the next pass, which therefore takes at
      // least one byte.
      if (used_ == sizeof buf_) ZV_TRY(flush());
    }
    return Ok{};
  }
  AppResult<void> flush() {
    ZV_TRY(write_all(fd_, std::span<const std::uint8_t>(buf_, used_)));
    // Reset only after the write succeeded, so a failed flush does not count its bytes as written.
    used_ = 0;
    return Ok{};
  }
  AppResult<void> close_synced() {
    ZV_TRY(flush());
    // The flush has to come first, since fsync covers only what was already handed to the kernel.
    // On failure fd_ is still set and the destructor closes it.
    if (::fsync(fd_) != 0) return Err{apperror_from_errno(errno)};
    const int fd = fd_;
    // Cleared before the close, so the destructor does not close the same number again even when
    // close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return Err{apperror_from_errno(errno)};
    return Ok{};
  }

 private:
  int fd_;
  std::uint8_t buf_[8192];
  std::size_t used_ = 0;
};

AppResult<RawWriter> create_file(const fs::path& p) {
  // An existing file is emptied, a symbolic link at this name makes the open fail, and a program
  // started by exec does not inherit the descriptor.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  return RawWriter(fd);
}

// Steps after the work folder exists; on any failure the caller deletes it.
AppResult<void> separate_in_work(const AiState& state, const SeparationModel& model,
                                 const SeparateRequest& request, const SeparationSettings& settings,
                                 const fs::path& work, const fs::path& final_dir, JobHandle& job) {
  // Every path the worker is sent must have a text form.
  ZV_TRY(request_text(work / "input.f32"));
  // Both results are dropped, as only the check matters here. The check of input.f32 above also
  // covers the output folder, which is its parent.
  ZV_TRY(request_text(ai_model_dir(state, model.id)));
  ZV_TRY_ASSIGN(const std::uint64_t frames, separation_decode_input(request, work / "input.f32", job));

  std::string device = separation_device(settings, state);
  job.report_progress(0.1, "ai.loadingModel");
  // Maps the worker's 0 to 1 onto 0.1 to 0.95, so 0.5 shows as 0.525. Decoding owns the part
  // below, and the steps after the worker the part above.
  const auto progress = [&job](double p) { job.report_progress(0.1 + 0.85 * p, "ai.separating"); };
  AppResult<JsonValue> run =
      ai_worker_run(state.runtime.dir, separate_request_json(state, model, settings, work, device), &job,
                    progress, std::nullopt);
  // Only a memory failure on "cuda" earns a second run. It reads the same input.f32, which is why
  // that file is deleted only after the worker has succeeded; any other error falls through to the
  // return below.
  if (!run.ok() && run.error().code == "ai.outOfMemory" && device == "cuda") {
    (void)job.log(LogLevel::Warn, app_error_new("ai.fallbackCpu"));
    device = "cpu";
    run = ai_worker_run(state.runtime.dir, separate_request_json(state, model, settings, work, device), &job,
                        progress, std::nullopt);
  }
  if (!run.ok()) return Err{run.error()};
  const JsonValue& result = run.value();
  // The device the worker reports wins over the one requested. Without a text value, the last one
  // requested is recorded.
  if (const JsonValue* used = result.find("device"); used && used->is_string()) device = used->as_string();

  job.report_progress(0.96, "ai.writingStems");
  // Only names of the model's own stems: each becomes a file name in the work folder.
  std::vector<std::string> stems;
  // Entries that are not strings are skipped, while an unknown name fails the job. A missing list,
  // or one without strings, leaves stems empty and is refused below.
  if (const JsonValue* listed = result.find("stems"); listed && listed->is_array())
    for (const JsonValue& s : listed->as_array())
      if (s.is_string()) {
        if (std::find(model.stems.begin(), model.stems.end(), s.as_string()) == model.stems.end())
          return Err{app_error_new("ai.badResponse", "stems")};
        stems.push_back(s.as_string());
      }
  if (stems.empty()) return Err{app_error_new("ai.badResponse", "stems")};
  // A name listed twice fails here: its first conversion deletes the raw file, so the second finds
  // nothing to measure.
  for (const std::string& stem : stems) ZV_TRY(separation_stem_wav(work, stem));
  // The decoded input must not travel into the result folder with the stems.
  if (::unlink((work / "input.f32").c_str()) != 0) return Err{apperror_from_errno(errno)};

  Separation record;
  record.source_sha256 = request.sha256;
  record.source_name = request.name;
  record.source_path = request.path;
  record.model = model.id;
  record.stems = stems;
  record.sample_rate = kRate;
  // The count comes from decoding the source, not from the stem files.
  record.frames = frames;
  record.device = device;
  record.created_at = now_unix_ms();
  // Names the folder as it will be after the swap, not the work folder the file is written in.
  record.dir = path_text(final_dir);
  record.level = settings.level;
  // Written last, once each listed stem is a complete WAV.
  ZV_TRY(file_write_atomic(work / "stems.json", separation_serialize_pretty(record)));
  return Ok{};
}

AppResult<void> separate_body(const AiState& state, const SeparationModel& model,
                              const SeparateRequest& request, const PlanMachine& machine, JobHandle& job) {
  const SeparationSettings settings = separation_settings(request.preset, machine);
  // Looked up before the runtime check, so an existing result can be reused even when the runtime
  // is missing.
  if (auto found = separation_find_existing(state, request.sha256, model.id, settings.level)) {
    (void)job.log(LogLevel::Info,
                  apperror_add_param_str(app_error_new("ai.stemsReused"), "model", found->model));
    job.report_progress(1.0, std::nullopt);
    return Ok{};
  }
  const fs::path final_dir = separation_dir(state, request.sha256, model.id, settings.level);
  if (!ai_runtime_status_read(state.runtime).info) return Err{app_error_new("ai.runtimeMissing")};
  fs::path work = final_dir;
  // A sibling of the final folder with a fixed name: leftovers of an interrupted run are found
  // under the same name and removed before the folder is created again.
  work += ".work";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) return Err{apperror_from_io(ec)};

  if (AppResult<void> r = separate_in_work(state, model, request, settings, work, final_dir, job); !r.ok()) {
    // The outcome of this cleanup is ignored so that the caller gets the error that stopped the
    // job.
    fs::remove_all(work, ec);
    return r;
  }

  // A folder that is there but reads as no result (else it had been reused) would block this level for
  // good: it goes aside first, and is deleted once the new one is in place.
  fs::path aside = final_dir;
  aside += ".old-" + std::to_string(now_unix_ms());
  ZV_TRY(folder_swap_in(work, final_dir, aside));

  // Read back because separate_in_work returns no record and the device may have changed during
  // the run. It serves only the log line, which says "cpu" if the record cannot be read.
  const auto record = separation_read_stems_json(final_dir);
  AppError done = apperror_add_param_str(app_error_new("ai.separated"), "model", model.id);
  (void)job.log(LogLevel::Info,
                apperror_add_param_str(std::move(done), "device", record ? record->device : "cpu"));
  job.report_progress(1.0, std::nullopt);
  return Ok{};
}

}  // namespace

AppResult<std::uint64_t> separation_decode_input(const SeparateRequest& request, const fs::path& input,
                                                 JobHandle& job) {
  job.report_progress(0.0, "ai.decoding");
  auto opened = audio::source_open_resampled(request.path, kRate);
  if (!opened.ok()) return Err{apperror_from_audio(opened.error())};
  audio::ResampledSource source = std::move(opened).value();
  ZV_TRY_ASSIGN(RawWriter out, create_file(input));
  // Used for progress only, never to limit the decoding. A duration of 2,000 ms gives 88,200
  // frames; one under 2 ms gives 1, so the first block that holds sound already shows the step as
  // complete.
  const double expected = std::max(
      request.duration_ms < 2 ? 1.0 : static_cast<double>(request.duration_ms) / 1000.0 * kRate, 1.0);
  std::vector<float> block(kBlockFrames * 2);
  std::uint64_t total = 0;
  for (;;) {
    // Asked before each block, about 0.19 s of sound, so an error from the job handle stops the
    // decoding promptly.
    ZV_TRY(job.checkpoint());
    auto read = audio::source_read_resampled(source, block);
    if (!read.ok()) return Err{apperror_from_audio(read.error())};
    const std::size_t frames = read.value();
    // Little-endian floats: the machine's own order on every target this builds for.
    static_assert(std::endian::native == std::endian::little);
    // Only the frames just read are written; the rest of the block may hold older samples.
    ZV_TRY(out.append(block.data(), frames * 2 * sizeof(float)));
    total += frames;
    // Capped, as the source may hold more frames than its stated duration suggests.
    job.report_progress(std::min(static_cast<double>(total) / expected, 1.0) * 0.1, "ai.decoding");
    // A short read means the end. A source of exactly 16,384 frames takes a third read, which
    // returns 0 and appends nothing.
    if (frames < kBlockFrames) break;
  }
  // Needed on success: the last partly filled buffer reaches the file only through this call.
  ZV_TRY(out.close_synced());
  if (total == 0) return Err{app_error_new("audio.unsupported", "aucun son")};
  return total;
}

AppResult<void> separation_stem_wav(const fs::path& work, const std::string& stem) {
  const fs::path raw = work / (stem + ".f32");
  struct stat st {};
  if (::stat(raw.c_str(), &st) != 0) return Err{apperror_from_errno(errno)};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The RIFF size field is 32 bits wide and counts the data plus the 68-byte header less its first
  // 8 bytes, hence 60. The largest stem accepted is 4,294,967,235 bytes; the error gives frames,
  // at 8 bytes each.
  if (size + 60 > 4'294'967'295u)
    return Err{apperror_add_param_str(app_error_new("export.tooLarge"), "frames", std::to_string(size / 8))};
  const int in = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Err{apperror_from_errno(errno)};
  const fs::path wav = work / (stem + ".wav");
  const int out = ::open(wav.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(in);
    return Err{apperror_from_errno(e)};
  }
  // The header, then the raw bytes copied by the kernel (or through a small buffer where it cannot): a
  // stem is tens of megabytes that the program itself has no reason to read.
  auto written = [&]() -> AppResult<void> {
    // The cast loses nothing, as the size was checked above. Working inside a lambda lets a
    // failure return early while both descriptors are still closed below.
    const std::vector<std::uint8_t> header = stem_wav_header(static_cast<std::uint32_t>(size));
    ZV_TRY(write_all(out, header));
    ZV_TRY(fd_copy_to_end(in, out, CopySync::ToDisk));
    return Ok{};
  }();
  ::close(in);
  // A close error counts only if nothing failed before it, so the first cause is the one reported.
  if (::close(out) != 0 && written.ok()) written = Err{apperror_from_errno(errno)};
  ZV_TRY(written);
  // The raw file goes only after the WAV was written and closed without error; until then it is
  // the sole copy of the stem.
  if (::unlink(raw.c_str()) != 0) return Err{apperror_from_errno(errno)};
  return Ok{};
}

std::vector<std::uint8_t> stem_wav_header(std::uint32_t data_bytes) {
  return audio::wav_header_stereo(kRate, audio::ExportFormat::Float32, data_bytes);
}

JsonValue separate_request_json(const AiState& state, const SeparationModel& model,
                                const SeparationSettings& settings, const fs::path& work,
                                const std::string& device) {
  JsonValue r = JsonValue::object();
  r.set("channels", 2);
  r.set("cmd", "separate");
  r.set("device", device);
  // Paths go in as their raw bytes, which relies on the text checks made by separate_in_work.
  r.set("input", (work / "input.f32").native());
  r.set("model", model.id);
  r.set("modelDir", ai_model_dir(state, model.id).native());
  r.set("outputDir", work.native());
  r.set("overlap", settings.overlap);
  r.set("shifts", static_cast<std::uint64_t>(settings.shifts));
  // The key is sent even when the settings give no thread count, with a default JsonValue in its
  // place.
  r.set("threads", settings.threads ? JsonValue(static_cast<std::uint64_t>(*settings.threads)) : JsonValue());
  return r;
}

AppResult<JobTask> ai_separate_job_spec(const AiState& state, const SeparateRequest& request,
                                        PlanMachineRead machine) {
  ZV_TRY_ASSIGN(const SeparationModel* model, separation_model_info(request.model));
  if (!ai_model_installed(state, *model))
    return Err{apperror_add_param_str(app_error_new("ai.modelMissing"), "model", model->id)};
  JobTask task;
  task.kind = kAiSeparateKind;
  // These stored parameters are what ai_rebuild_task later turns back into a request.
  task.params = separate_request_to_value(request);
  task.pausable = true;
  // State, model and request are captured by copy because the body runs after this call has
  // returned. The model pointer is dereferenced here for the same reason.
  task.body = [state, model = *model, request, machine = std::move(machine)](JobHandle& job) {
    return ai_separate_job(state, model, request, machine(), job);
  };
  task.guard = ai_job_guard();
  return task;
}

AppResult<void> ai_separate_job(const AiState& state, const SeparationModel& model,
                                const SeparateRequest& request, const PlanMachine& machine, JobHandle& job) {
  AppResult<void> r = separate_body(state, model, request, machine, job);
  // Called after success and failure alike.
  state.runtime.notifier();
  return r;
}

std::optional<JobTask> ai_rebuild_task(const AiState& state, const std::string& kind,
                                       const JsonValue& params) {
  if (kind == kAiModelInstallKind) return ai_model_rebuild_task(state, params);
  if (kind != kAiSeparateKind) return std::nullopt;
  return job_rebuilt_from(params, separate_request_from_value, [&](const auto& request) {
    // Going through the builder again repeats the model checks, and the plain function is passed
    // so that the machine is read at run time.
    return ai_separate_job_spec(state, request, plan_machine_read);
  });
}

void ai_register_retry(JobRebuildTable& table, AiState state) {
  table.register_kinds({kAiModelInstallKind, kAiSeparateKind},
                       [state](const std::string& kind, const JsonValue& params) {
                         return ai_rebuild_task(state, kind, params);
                       });
}

}  // namespace zv
