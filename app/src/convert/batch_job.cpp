// The batch conversion job and its request check.
#include "app/src/convert/batch_job.h"

#include <system_error>

#include "app/src/convert/ffmpeg_run.h"
#include "app/src/convert/install_job.h"
#include "app/src/core/write_failure.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFiles = 1000;

// The codecs whose containers can hold the source's picture.
bool codec_keeps_cover(Codec c) {
  return c == Codec::Mp3 || c == Codec::Aac || c == Codec::Flac || c == Codec::Alac;
}

AppError source_missing(std::string_view path) {
  return apperror_add_param_str(app_error_new("convert.sourceMissing"), "path", path);
}

AppError invalid_dir(std::string_view path) {
  return apperror_add_param_str(app_error_new("settings.invalidDir"), "path", path);
}

// Items are changed under the list's mutex; the notifier runs once the mutex is released.
template <typename F>
void change_items(const ConvertState& state, F&& change) {
  {
    std::lock_guard lock(*state.items_mutex);
    change(*state.items);
  }
  state.notifier();
}

void skip_from(const ConvertState& state, std::size_t i) {
  change_items(state, [i](std::vector<ConvertItem>& items) {
    for (std::size_t k = i; k < items.size(); ++k) {
      items[k].state = ItemState::Skipped;
    }
  });
}

// One file: ffmpeg into a part file of its own, once more without the cover when that run failed for
// another reason than writing, then the part renamed to a free name. No part is left behind on any
// failure, wherever the folder went meanwhile: the part is made, moved and removed through the folder
// opened here. A write that failed names the file meant.
AppResult<fs::path> convert_one(const ConvertRequest& request, JobHandle& job, const fs::path& exe,
                                const fs::path& source, const fs::path& folder, std::size_t i,
                                std::size_t n) {
  // Such a name would reach the system as a shorter one: every candidate name would seem taken.
  if (path_has_nul(source) || path_has_nul(folder)) return Err{app_error_new("io.error", kNulInPathText)};
  const std::string_view ext = codec_extension(request.options.codec);
  // The name the output is meant to take, which a failed write names.
  const fs::path shown = convert_output_path(folder, source, ext);
  auto opened = OpenFolder::open(folder);
  if (!opened.ok()) return Err{write_failure(apperror_from_io(opened.error()), shown)};
  const OpenFolder out = std::move(opened).value();
  auto created = ffmpeg_part_create(out, shown, [&job](const fs::path& p) { job.note_temporary(p); });
  if (!created.ok()) return Err{write_failure(created.error(), shown)};
  const fs::path part = std::move(created).value();
  bool cover = codec_keeps_cover(request.options.codec);
  auto cancelled = [&job] { return job.cancelled(); };
  auto progress = [&job, i, n](double f) {
    job.report_progress((static_cast<double>(i) + f) / static_cast<double>(n), "convert.converting");
  };
  for (;;) {
    auto ran = ffmpeg_convert_run(exe, source, out, part, ffmpeg_output_args(request.options, cover),
                                  cancelled, progress);
    if (ran.ok()) break;
    // A write that failed (a full disk) would fail without the picture just the same: no second run, and
    // no word of a cover that the source may not even have.
    if (!cover || ran.error().code == "jobs.cancelled" || ran.error().code == "export.writeFailed") {
      out.remove(part);
      return Err{write_failure_naming(std::move(ran).error(), shown)};
    }
    (void)job.log(LogLevel::Warn,
                  apperror_add_param_str(app_error_new("convert.coverDropped"), "name", path_text(source)));
    cover = false;
  }
  // A file that appears after the name was chosen is never replaced: the next free name is taken. A folder
  // no longer at its path (renamed or replaced under the run) fails here, named as a write.
  auto renamed = place_under_free_name(out, part, [&] { return convert_output_path(folder, source, ext); });
  if (!renamed.ok()) {
    out.remove(part);
    return Err{write_failure(renamed.error(), shown)};
  }
  return renamed;
}

const JobGuard& convert_jobs_guard() {
  static const JobGuard guard{{kConvertBatchKind, kConvertInstallKind}, nullptr};
  return guard;
}

}  // namespace

JobTaskGuard convert_task_guard() {
  return JobTaskGuard{convert_jobs_guard(), app_error_new("convert.busy")};
}

fs::path convert_output_path(const fs::path& folder, const fs::path& source, std::string_view extension) {
  const fs::path name = source.filename();
  const std::string stem = name.empty() ? std::string("audio") : path_text(name.stem());
  const std::string ext(extension);
  fs::path candidate = folder / (stem + "." + ext);
  // Bounded: past that many, the rename that takes the name refuses it and the file fails alone.
  for (std::uint64_t k = 2; k <= 100000 && name_taken(candidate); ++k)
    candidate = folder / (stem + " (" + std::to_string(k) + ")." + ext);
  return candidate;
}

AppResult<JobTask> convert_batch_job_spec(const ConvertState& state, ConvertRequest request) {
  if (!ffmpeg_exe_path(state)) return Err{app_error_new("convert.ffmpegMissing")};
  if (request.files.empty()) return Err{app_error_new("convert.noFiles")};
  if (request.files.size() > kMaxFiles)
    return Err{apperror_add_param_str(app_error_new("convert.tooMany"), "max", std::to_string(kMaxFiles))};
  for (const std::string& f : request.files) {
    if (!path_absolute(fs::path(f)) || !regular_file_exists(fs::path(f))) return Err{source_missing(f)};
  }
  if (request.dest && (!path_absolute(fs::path(*request.dest)) || !folder_exists(fs::path(*request.dest))))
    return Err{invalid_dir(*request.dest)};
  ZV_TRY(convert_options_validate(request.options));

  JobTask task;
  task.kind = kConvertBatchKind;
  task.params = convert_request_to_value(request);
  task.pausable = true;
  task.guard = convert_task_guard();
  task.body = [state, request = std::move(request)](JobHandle& job) {
    return convert_batch_job(state, request, job);
  };
  return task;
}

AppResult<void> convert_batch_job(const ConvertState& state, const ConvertRequest& request, JobHandle& job) {
  // Located now, not when queued: an installation or a removal may have happened since.
  const std::optional<fs::path> exe = ffmpeg_exe_path(state);
  if (!exe || !regular_file_exists(*exe)) return Err{app_error_new("convert.ffmpegMissing")};

  const std::size_t n = request.files.size();
  change_items(state, [&request](std::vector<ConvertItem>& items) {
    items.clear();
    for (const std::string& f : request.files)
      items.push_back(ConvertItem{f, std::nullopt, ItemState::Pending, std::nullopt});
  });
  std::size_t failed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto cp = job.checkpoint(); !cp.ok()) {
      skip_from(state, i);
      return cp;
    }
    change_items(state, [i](std::vector<ConvertItem>& items) { items[i].state = ItemState::Running; });
    const std::string& text = request.files[i];
    const fs::path source(text);
    const std::string display = source.filename().empty() ? text : path_text(source.filename());
    job.report_progress(static_cast<double>(i) / static_cast<double>(n), "convert.converting");

    AppResult<fs::path> outcome = Err{source_missing(text)};
    if (regular_file_exists(source)) {
      const fs::path folder = request.dest ? fs::path(*request.dest) : source.parent_path();
      if (!folder_exists(folder)) {
        outcome = Err{invalid_dir(path_text(folder))};
      } else {
        outcome = convert_one(request, job, *exe, source, folder, i, n);
      }
    }

    if (outcome.ok()) {
      const std::string out = path_text(outcome.value());
      (void)job.log(
          LogLevel::Info,
          apperror_add_param_str(apperror_add_param_str(app_error_new("convert.fileDone"), "name", display),
                                 "path", out));
      change_items(state, [i, &out](std::vector<ConvertItem>& items) {
        items[i].state = ItemState::Done;
        items[i].output = out;
      });
      continue;
    }
    AppError error = std::move(outcome).error();
    if (error.code == "jobs.cancelled") {
      skip_from(state, i);
      return Err{std::move(error)};
    }
    (void)job.log(LogLevel::Error,
                  apperror_add_param_str(app_error_new("convert.fileFailed"), "name", display));
    (void)job.log(LogLevel::Error, error);
    ++failed;
    change_items(state, [i, &error](std::vector<ConvertItem>& items) {
      items[i].state = ItemState::Failed;
      items[i].error = error;
    });
  }
  job.report_progress(1.0, std::nullopt);
  if (failed == 0) {
    (void)job.log(LogLevel::Info,
                  apperror_add_param_str(app_error_new("convert.done"), "count", std::to_string(n)));
    return Ok{};
  }
  return Err{apperror_add_param_str(
      apperror_add_param_str(app_error_new("convert.someFailed"), "count", std::to_string(failed)), "total",
      std::to_string(n))};
}

std::optional<JobTask> convert_rebuild_task(const ConvertState& state, const std::string& kind,
                                            const JsonValue& params) {
  if (kind == kConvertBatchKind)
    return job_rebuilt_from(params, convert_request_from_value,
                            [&](auto request) { return convert_batch_job_spec(state, std::move(request)); });
  if (kind == kConvertInstallKind) return convert_ffmpeg_install_job_spec(state);
  return std::nullopt;
}

void convert_register_retry(JobRebuildTable& table, const ConvertState& state) {
  table.register_kinds({kConvertBatchKind, kConvertInstallKind},
                       [state](const std::string& kind, const JsonValue& params) {
                         return convert_rebuild_task(state, kind, params);
                       });
}

}  // namespace zv
