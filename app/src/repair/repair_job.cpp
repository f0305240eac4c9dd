/*
 * Runs a sound repair as a job. A request is validated and wrapped in a task whose body decodes
 * the source once or twice: first to measure noise and hum, if a setting needs it, then to write
 * the repaired and the removed sound as two WAV files. The output grows in a work folder marked
 * ".busy"; the record is written and the mark removed before the folder is placed under its final
 * name. A run that fails before that point has its work folder removed. The task can be rebuilt
 * from its stored params, and the notifier is called however the run ends.
 */
#include "app/src/repair/repair_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "app/src/core/clock.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/player/audio_app_error.h"
#include "app/src/repair/repair_runs.h"
#include "app/src/repair/repair_wav.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-base/src/file/atomic_file.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-dsp/src/repair/listener.h"
#include "zorvane-dsp/src/repair/processor.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// The part of the progress given to the listening pass. Halfway through listening reports 0.15;
// halfway through the repair that follows reports 0.3 + 0.7 * 0.5 = 0.65.
constexpr double kListeningShare = 0.3;

// Both bounds are included, and NaN fails.
bool within(float x, float lo, float hi) {
  return std::isfinite(x) && x >= lo && x <= hi;
}

AppError no_sound() {
  return app_error_new("audio.unsupported", "aucun son");
}

AppError from_dsp(const dsp::RepairError& e) {
  return app_error_new(e.code, e.detail);
}

// Seconds to a frame index, saturating; negative or NaN gives 0.
std::uint64_t to_frame(double seconds, std::uint32_t rate) {
  const double x = seconds * static_cast<double>(rate);
  if (!(x > 0.0)) return 0;
  // The bound is 2 to the 64th; converting a double that large to a 64-bit integer is undefined,
  // so it is caught first. An ordinary 1.5 s at 48000 gives 72000.
  if (x >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}

// "-23.5", whatever the process locale.
std::string one_decimal(float v) {
  // The largest float takes 39 digits before the point, so with sign, point and one decimal it
  // fits and the conversion needs no error check.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

AppResult<audio::AudioSource> open_source(const RepairRequest& req) {
  auto s = audio::source_open(req.path);
  if (!s.ok()) return Err{apperror_from_audio(s.error())};
  return std::move(s).value();
}

// Empties the reused buffer, then reads one block into it. False means the source has ended, and
// the callers then leave their loop without using the buffer.
AppResult<bool> next_block(audio::AudioSource& src, std::vector<float>& block) {
  block.clear();
  auto more = audio::source_read_block(src, block);
  if (!more.ok()) return Err{apperror_from_audio(more.error())};
  return more.value();
}

// Opens relative to the held folder, so a rename of that folder does not divert the file. An
// existing file is emptied, and a symbolic link under that name is refused.
AppResult<void> write_empty(const OpenFolder& folder, const fs::path& name) {
  const int fd =
      ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  // An interrupted close is not counted as a failure, as nothing was written that could be lost.
  if (::close(fd) != 0 && errno != EINTR) return Err{apperror_from_errno(errno)};
  return Ok{};
}

// One pass through the repair, good for a single run because frames_ only grows. The steps hand
// results on through the fields: probe sets the rate and length, listen the report, choose_hum the
// mains frequency, and process reads them all. It keeps references to the job, request and folder,
// which must outlive it.
class RepairRun {
 public:
  RepairRun(JobHandle& job, const RepairRequest& req, const OpenFolder& work)
      : job_(job), req_(req), s_(req.settings), work_(work) {}

  // Steps from the probe to the sealed folder; the caller removes the folder on failure.
  AppResult<dsp::RepairProcessorStats> run() {
    ZV_TRY(probe());
    ZV_TRY(listen());
    ZV_TRY(choose_hum());
    return process();
  }

  // The record of a finished run; createdAt is taken now.
  RepairResult result(const dsp::RepairProcessorStats& totals) const {
    // Meaningful only after run() has succeeded, since the rate, frame count and hum choice are
    // filled in there. The noise level stays unset when no listening pass was made.
    RepairResult r;
    r.source_sha256 = req_.sha256;
    r.source_name = req_.name;
    r.source_path = req_.path;
    r.settings = req_.settings;
    r.stats.clicks = totals.clicks;
    r.stats.crackle = totals.crackle;
    r.stats.mains = mains_;
    r.stats.no_hum = no_hum_;
    if (report_) r.stats.noise_db = report_->noiseDb;
    r.stats.removed_db = totals.removedDb;
    r.sample_rate = rate_;
    r.frames = frames_;
    r.created_at = now_unix_ms();
    return r;
  }

 private:
  // An unknown or zero length gives 0, so progress rests at the start of the pass. The cap covers
  // a source that holds more frames than it stated.
  double fraction(std::uint64_t frames) const {
    if (!total_ || *total_ == 0) return 0.0;
    return std::min(static_cast<double>(frames) / static_cast<double>(*total_), 1.0);
  }

  AppResult<void> probe() {
    ZV_TRY_ASSIGN(audio::AudioSource src, open_source(req_));
    rate_ = src.description().sample_rate;
    // The length may be absent; the size limit can then show up only while writing.
    total_ = src.description().frames;
    if (auto ok = dsp::repair_check_rate(rate_); !ok.ok()) return Err{from_dsp(ok.error())};
    // Two float channels per frame: a stated length that cannot fit is refused before any work.
    if (total_ && *total_ > audio::kWavBytesLimit / 8)
      return Err{apperror_add_param_u64(app_error_new("export.tooLarge"), "frames", *total_)};
    return Ok{};
  }

  // A sample is ignored when both noise and hiss are off, so its emptiness is no error then.
  bool sample_wanted() const { return s_.noise_sample && (s_.noise.on || s_.hiss.on); }

  AppResult<void> listen() {
    // Only a positive noise or hiss reduction, or hum with automatic mains, needs the extra
    // decode. A fixed 50 or 60 Hz does not.
    const bool runs = (s_.noise.on && s_.noise.reduction_db > 0.0f) ||
                      (s_.hiss.on && s_.hiss.reduction_db > 0.0f) ||
                      (s_.hum.on && s_.hum.mains == Mains::Auto);
    if (!runs) {
      if (sample_wanted()) return Err{app_error_new("repair.sampleEmpty")};
      return Ok{};
    }
    // Seconds become frames here: a sample from 2.0 to 2.5 s at 44100 covers 88200 to 110250.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    if (s_.noise_sample)
      range = std::pair{to_frame(s_.noise_sample->first, rate_), to_frame(s_.noise_sample->second, rate_)};
    dsp::RepairListener listener = dsp::repair_listener_new(rate_, s_.hum.on, range);
    ZV_TRY_ASSIGN(audio::AudioSource src, open_source(req_));
    std::uint64_t frames = 0;
    for (;;) {
      ZV_TRY_ASSIGN(const bool more, next_block(src, block_));
      if (!more) break;
      ZV_TRY(job_.checkpoint());
      dsp::repair_listener_push(listener, block_);
      // Samples are interleaved stereo, so two floats make one frame.
      frames += block_.size() / 2;
      job_.report_progress(fraction(frames) * kListeningShare, "repair.listening");
    }
    if (frames == 0) return Err{no_sound()};
    report_ = dsp::repair_listener_finish(std::move(listener));
    // Set only when a listening pass was made; otherwise it stays 0 and the repair has the whole
    // progress range.
    offset_ = kListeningShare;
    if (sample_wanted() && report_->noiseProfile.empty()) return Err{app_error_new("repair.sampleEmpty")};
    return Ok{};
  }

  // Must come after listen(), whose report decides the automatic case. When no hum is found the
  // run goes on with a warning, and the empty mains_ keeps the hum stage off.
  AppResult<void> choose_hum() {
    if (!s_.hum.on) return Ok{};
    switch (s_.hum.mains) {
      case Mains::Hz50:
        mains_ = 50.0f;
        break;
      case Mains::Hz60:
        mains_ = 60.0f;
        break;
      case Mains::Auto:
        if (report_ && report_->humDetected) {
          mains_ = report_->mains;
        } else {
          (void)job_.log(LogLevel::Warn, app_error_new("repair.noHum"));
          no_hum_ = true;
        }
        break;
    }
    return Ok{};
  }

  // Maps the settings to the processor's terms. Noise and hiss have no switch there, so a stage
  // that is off is passed as a reduction of 0 dB. The 50 Hz fallback merely fills the field while
  // humOn is false.
  dsp::RepairStages stages() const {
    dsp::RepairStages st;
    st.humOn = mains_.has_value();
    st.mainsHz = mains_.value_or(50.0f);
    st.harmonics = s_.hum.harmonics;
    if (s_.clicks.on) st.clicks = s_.clicks.sensitivity;
    if (s_.crackle.on) st.crackle = s_.crackle.sensitivity;
    st.rumbleOn = s_.rumble.on;
    st.cutoffHz = s_.rumble.cutoff_hz;
    st.noiseReductionDb = s_.noise.on ? s_.noise.reduction_db : 0.0f;
    st.hissReductionDb = s_.hiss.on ? s_.hiss.reduction_db : 0.0f;
    st.fromHz = s_.hiss.from_hz;
    st.noiseSensitivity = s_.noise.sensitivity;
    return st;
  }

  AppResult<void> write_both(RepairWavWriter& repaired, RepairWavWriter& removed) {
    ZV_TRY(repair_wav_write(repaired, out_repaired_));
    return repair_wav_write(removed, out_removed_);
  }

  AppResult<dsp::RepairProcessorStats> process() {
    // Stands in for the noise profile when the listening pass was skipped.
    static const std::vector<float> kNoProfile;
    auto made = dsp::repair_processor_new(rate_, stages(), report_ ? report_->noiseProfile : kNoProfile);
    if (!made.ok()) return Err{from_dsp(made.error())};
    dsp::RepairProcessor proc = std::move(made).value();
    ZV_TRY_ASSIGN(RepairWavWriter repaired, repair_wav_create(work_, "repaired.wav", rate_));
    ZV_TRY_ASSIGN(RepairWavWriter removed, repair_wav_create(work_, "removed.wav", rate_));
    ZV_TRY_ASSIGN(audio::AudioSource src, open_source(req_));
    std::optional<AppError> write_failed;
    for (;;) {
      ZV_TRY_ASSIGN(const bool more, next_block(src, block_));
      if (!more) break;
      ZV_TRY(job_.checkpoint());
      // Counted even after a write has failed, so an empty source can still be told from a failed
      // write.
      frames_ += block_.size() / 2;
      if (write_failed) continue;  // the source is still read to its end, with its checkpoints
      out_repaired_.clear();
      out_removed_.clear();
      dsp::repair_processor_process(proc, block_, out_repaired_, out_removed_);
      if (auto w = write_both(repaired, removed); !w.ok()) {
        // Past the size limit nothing that follows can be kept: no reason to decode the rest.
        if (w.error().code == "export.tooLarge") return Err{std::move(w).error()};
        write_failed = std::move(w).error();
        continue;
      }
      job_.report_progress(offset_ + (1.0 - offset_) * fraction(frames_), "repair.repairing");
    }
    // Reached only if the rest of the source was read. A decode error or a failed checkpoint on
    // the way returns first and so takes precedence over the write failure.
    if (write_failed) return Err{std::move(*write_failed)};
    if (frames_ == 0) return Err{no_sound()};
    // The buffers still hold the last block's output, which is already written. They are cleared
    // so that the flush adds only the tail the processor held back.
    out_repaired_.clear();
    out_removed_.clear();
    dsp::repair_processor_flush(proc, out_repaired_, out_removed_);
    ZV_TRY(write_both(repaired, removed));
    // Both files must be finished before the totals are returned, since the caller seals the
    // folder on that answer.
    ZV_TRY(repair_wav_finish(std::move(repaired)));
    ZV_TRY(repair_wav_finish(std::move(removed)));
    return dsp::repair_processor_finish(proc);
  }

  JobHandle& job_;
  const RepairRequest& req_;
  const RepairSettings& s_;
  const OpenFolder& work_;
  std::uint32_t rate_ = 0;
  // Empty when the source states no length.
  std::optional<std::uint64_t> total_;
  // Empty when no listening pass was needed.
  std::optional<dsp::ListenReport> report_;
  double offset_ = 0.0;  // the share of the progress the listening pass took
  // Empty means the hum stage is off, either by choice or because none was detected.
  std::optional<float> mains_;
  bool no_hum_ = false;
  std::uint64_t frames_ = 0;
  // Kept as members so that their storage is reused from block to block.
  std::vector<float> block_, out_repaired_, out_removed_;
};

AppResult<void> run_job(JobHandle& job, const RepairRequest& req, const RepairsState& state) {
  ZV_TRY_ASSIGN(const RunFolders folders,
                repair_create_work_folder_now(repair_file_folder(state, req.sha256)));
  // Marks the folder as unfinished until the record is in place.
  ZV_TRY(write_empty(folders.work_folder, ".busy"));

  RepairRun run(job, req, folders.work_folder);
  // Gathers every step that can fail before the seal into one result, so the cleanup below stands
  // in one place.
  auto sealed = [&]() -> AppResult<dsp::RepairProcessorStats> {
    ZV_TRY_ASSIGN(const dsp::RepairProcessorStats totals, run.run());
    const RepairResult result = run.result(totals);
    ZV_TRY(file_write_atomic_in(folders.work_folder, "repair.json", repair_result_serialize_pretty(result)));
    // Removed after the record is written, so a folder without the mark has its "repair.json".
    if (::unlinkat(folders.work_folder.fd(), ".busy", 0) != 0) return Err{apperror_from_errno(errno)};
    return totals;
  }();
  // Through the folders held open: a run whose folder was renamed meanwhile goes all the same.
  if (!sealed.ok()) {
    folders.file_folder.remove_tree(folders.work.filename());
    return Err{std::move(sealed).error()};
  }

  // Never over another run's folder; on failure the sealed work folder stays as it is.
  if (auto placed = place_new(folders.file_folder, folders.work.filename(), folders.final.filename());
      !placed.ok())
    return Err{apperror_from_io(placed.error())};
  // Flushes the folder entry, so that the new name is more likely to survive a power loss.
  folders.file_folder.sync();

  const dsp::RepairProcessorStats& totals = sealed.value();
  AppError done = app_error_new("repair.done");
  done = apperror_add_param_u64(std::move(done), "clicks", totals.clicks);
  done = apperror_add_param_u64(std::move(done), "crackle", totals.crackle);
  // A missing level is shown as a dash rather than as 0, which would read as a measurement.
  done = apperror_add_param_str(std::move(done), "removed",
                                totals.removedDb ? one_decimal(*totals.removedDb) : "\u2014");
  (void)job.log(LogLevel::Info, done);
  job.report_progress(1.0, std::nullopt);
  return Ok{};
}

}  // namespace

// Ranges are checked even for stages that are off, so a request with an unused value out of range
// is still "repair.invalid". The hash is checked here because it later selects the folder the run
// writes to.
AppResult<void> repair_validate(const RepairRequest& request) {
  const RepairSettings& s = request.settings;
  bool ok = sha256_text_valid(request.sha256) && within(s.clicks.sensitivity, 0, 1) &&
            within(s.crackle.sensitivity, 0, 1) && s.hum.harmonics >= 1 && s.hum.harmonics <= 12 &&
            within(s.rumble.cutoff_hz, 20, 150) && within(s.noise.reduction_db, 0, 30) &&
            within(s.noise.sensitivity, 0, 1) && within(s.hiss.reduction_db, 0, 30) &&
            within(s.hiss.from_hz, 1000, 12000);
  if (ok && s.noise_sample) {
    const auto [start, end] = *s.noise_sample;
    // A sample must last at least half a second: 2.0 to 2.5 passes, 2.0 to 2.4 does not. Its end
    // is not compared with the sound's length, which is unknown here.
    ok = std::isfinite(start) && start >= 0.0 && std::isfinite(end) && end >= start + 0.5;
  }
  if (!ok) return Err{app_error_new("repair.invalid")};
  // Noise or hiss at 0 dB does not count as work. Hum does even on automatic, though the run may
  // then find none.
  const bool work = s.clicks.on || s.crackle.on || s.hum.on || s.rumble.on ||
                    (s.noise.on && s.noise.reduction_db > 0.0f) || (s.hiss.on && s.hiss.reduction_db > 0.0f);
  if (!work) return Err{app_error_new("repair.nothingToDo")};
  return Ok{};
}

JobTaskGuard repair_guard() {
  return JobTaskGuard{JobGuard{{kRepairJobKind}, nullptr}, app_error_new("repair.busy")};
}

AppResult<JobTask> repair_process_job_spec(const RepairsState& state, RepairRequest request) {
  ZV_TRY(repair_validate(request));
  JobTask task;
  task.kind = kRepairJobKind;
  // Serialized before the request is moved into the body below; the other way round would store an
  // emptied request.
  task.params = repair_request_to_value(request);
  task.pausable = true;
  // The body owns copies of the state and the request, because it runs after this call has
  // returned.
  task.body = [state, request = std::move(request)](JobHandle& job) {
    return repair_job_run(job, request, state);
  };
  task.guard = repair_guard();
  return task;
}

// Goes through the same builder as a new request, so stored params are validated again.
std::optional<JobTask> repair_job_from_params(const RepairsState& state, const JsonValue& params) {
  return job_rebuilt_from(params, repair_request_from_value,
                          [&](RepairRequest r) { return repair_process_job_spec(state, std::move(r)); });
}

void repair_register_retry(JobRebuildTable& table, const RepairsState& state) {
  table.register_kind(kRepairJobKind,
                      [state](const JsonValue& p) { return repair_job_from_params(state, p); });
}

AppResult<void> repair_job_run(JobHandle& job, const RepairRequest& request, const RepairsState& state) {
  // Also when something below throws and the job manager catches it.
  struct NotifyOnExit {
    const ChangeNotifier& notifier;
    ~NotifyOnExit() { notifier(); }
  } notify{state.notifier};
  // The result is made before the notifier runs, so listeners are told once the folder has been
  // placed or cleaned up.
  return run_job(job, request, state);
}

}  // namespace zv
