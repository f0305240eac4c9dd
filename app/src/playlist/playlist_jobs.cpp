/*
 * Builds and runs two background jobs: one measures the loudness of songs missing from the cache,
 * the other mixes a plan's segments into a render folder. The spec functions store the input as
 * job parameters for a later retry and wrap the run function in the task's body. New requests get
 * their file paths from the library; a rebuilt render takes them from its parameters, while a
 * rebuilt measurement looks them up again. A render grows in a work folder and gets its final name
 * by a rename at the end, so that name stands for a finished render.
 */
#include "app/src/playlist/playlist_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>

#include "app/src/core/clock.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/library/library_service.h"
#include "app/src/player/audio_app_error.h"
#include "zorvane-audio/src/playlist/mix_renderer.h"
#include "zorvane-audio/src/render/render.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-dsp/src/lib/levels.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Six hours: the latest point on the timeline at which a segment may start or end.
constexpr double kMaxTimelineSeconds = 21600.0;
constexpr int kWorkFolderAttempts = 1000;

// Holds a reference, so the notifier has to outlive it; the run functions pass the one inside
// their `state` argument.
struct NotifyOnExit {
  const ChangeNotifier& notifier;
  ~NotifyOnExit() { notifier(); }
};

// The job's checkpoint as the audio layer's callback: the job's own error is kept for the caller, which
// reports it in place of the renderer's "jobs.cancelled".
auto checkpoint_into(JobHandle& job, std::optional<AppError>& job_error) {
  // Both captures are references, so `job` and `job_error` must outlive the callback. Callers look
  // at `job_error` before the renderer's result, since a stop makes that result a failure too.
  return [&job, &job_error]() {
    auto c = job.checkpoint();
    if (c.ok()) return true;
    job_error = std::move(c).error();
    return false;
  };
}

double level_db(float x) {
  return static_cast<double>(dsp::peak_to_db(x));
}

bool finite_in(double x, double lo, double hi) {
  return std::isfinite(x) && x >= lo && x <= hi;
}

bool segment_ok(const PlanSegment& s) {
  if (!std::isfinite(s.start) || !std::isfinite(s.end) || !std::isfinite(s.speed) ||
      !std::isfinite(s.gain_db) || !std::isfinite(s.at) || !std::isfinite(s.fade_in) ||
      !std::isfinite(s.fade_out))
    return false;
  // A segment needs at least 0.05 s of source. Its end on the timeline depends on the speed:
  // seconds 10 to 70 at speed 2 placed at 100 take 60 / 2 = 30 s and end at 130.
  return s.start >= 0.0 && s.end - s.start >= 0.05 && finite_in(s.speed, 0.5, 2.0) &&
         finite_in(static_cast<double>(s.gain_db), -40.0, 24.0) &&
         finite_in(s.at, 0.0, kMaxTimelineSeconds) && finite_in(s.fade_in, 0.0, 60.0) &&
         finite_in(s.fade_out, 0.0, 60.0) && s.at + (s.end - s.start) / s.speed <= kMaxTimelineSeconds;
}

AppResult<void> measure_songs(JobHandle& job, const PlaylistsState& state,
                              const std::vector<PlaylistSong>& songs) {
  std::vector<const PlaylistSong*> todo;
  // Picked out before the work starts, so progress counts only the songs that need measuring. Each
  // result is cached as soon as it is ready, so after a cancel or failure a retry skips the songs
  // already done.
  for (const PlaylistSong& s : songs)
    if (!playlist_cached_loudness(state, s.sha256)) todo.push_back(&s);
  for (std::size_t k = 0; k < todo.size(); ++k) {
    const PlaylistSong& song = *todo[k];
    // Reported before each song: with four to measure the values are 0, 0.25, 0.5 and 0.75.
    job.report_progress(static_cast<double>(k) / static_cast<double>(todo.size()), "playlist.measuring");
    std::uint32_t rate = 0;
    {
      // Opened just to learn the sample rate; the block closes it again before the measurement
      // starts.
      auto src = audio::source_open(song.path);
      if (!src.ok()) return Err{apperror_from_audio(src.error())};
      rate = src.value().description().sample_rate;
    }
    // The song alone and unprocessed, at its own rate: the default chain is off.
    audio::RenderInput in;
    in.tracks = {audio::RenderTrack{song.path, 1.0f, 0.0f, false, false}};
    in.master_gain = 1.0f;
    in.rate = rate;
    in.speed = 1.0;
    in.semitones = 0.0;
    in.mastering = dsp::Mastering{};
    std::optional<AppError> job_error;
    audio::RenderProgress progress;
    progress.checkpoint = checkpoint_into(job, job_error);
    auto measured = audio::render_measure(in, progress);
    if (job_error) return Err{std::move(*job_error)};
    if (!measured.ok()) return Err{apperror_from_audio(measured.error())};

    SongLoudness l;
    l.integrated = measured.value().integrated_lufs;
    // The renderer gives the true peak as a linear value, and the cache holds it in decibels.
    l.true_peak_db = level_db(measured.value().true_peak);
    // The entry is named after the content's hash, so the same song under another path or id finds
    // it too.
    const fs::path path = playlist_loudness_path(state, song.sha256);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err{apperror_from_io(ec)};
    // Overlapping measure jobs may write the same entry: each under a name of its own, renamed over.
    ZV_TRY(file_write_atomic(path, song_loudness_serialize(l)));
  }
  return Ok{};
}

// The plan's folder and the work folder inside it, both held open: what the render writes is found
// again, and removed on failure, wherever they go meanwhile.
struct WorkFolder {
  OpenFolder plan;
  OpenFolder work;
  fs::path work_name;
  fs::path final_name;
  // The number the folder really got, which may be later than the time asked for. It becomes the
  // render's `rendered_at`, so that always matches the folder's name.
  std::int64_t t = 0;
};

// Exclusive, so that two renders of one plan in one millisecond never share a folder or a part file:
// when T is taken (as a work folder or a finished render), T + 1 is tried.
AppResult<WorkFolder> create_work_folder(const fs::path& plan_dir, std::int64_t t) {
  std::error_code ec;
  fs::create_directories(plan_dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  auto plan = OpenFolder::open(plan_dir);
  if (!plan.ok()) return Err{apperror_from_io(plan.error())};
  // With 5000 asked for, and 5000 finished and 5001 in work, the loop ends up with 5002. It gives
  // up after a fixed number of tries.
  for (int i = 0; i < kWorkFolderAttempts; ++i, ++t) {
    const fs::path final_name = std::to_string(t);
    const fs::path work_name = std::to_string(t) + ".work";
    struct stat st {};
    // Only ENOENT counts as free; any other answer moves on to the next number.
    if (plan.value().stat_of(final_name, st) != ENOENT) continue;
    // Creating the folder is what claims the number. Of two renders that both get past the check
    // above, the second meets EEXIST here and goes on to the next.
    auto work = plan.value().make_child(work_name);
    if (work.ok())
      return WorkFolder{std::move(plan).value(), std::move(work).value(), work_name, final_name, t};
    // Another error, such as a full disk or a lack of permission, would likely come back for every
    // number, so it ends the search.
    if (work.error().os_code != EEXIST) return Err{apperror_from_io(work.error())};
  }
  return Err{apperror_from_errno(EEXIST)};
}

AppResult<void> write_plain(const OpenFolder& folder, const fs::path& name, std::string_view bytes) {
  // Opened relative to the folder's descriptor, so the file lands in the right folder even if that
  // was renamed meanwhile. O_NOFOLLOW makes the open fail when the name is a symbolic link.
  const int fd =
      ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  auto w = write_all(fd, bytes);
  // The bytes have to be on disk before the caller renames the folder, or a crash could leave a
  // published render with an incomplete file.
  if (w.ok() && ::fsync(fd) != 0) w = Err{apperror_from_errno(errno)};
  // The descriptor is closed whatever happened before, and an earlier error is kept over one from
  // close. EINTR is let pass, as the data has already been synced.
  if (::close(fd) != 0 && w.ok() && errno != EINTR) w = Err{apperror_from_errno(errno)};
  return w;
}

// Pairs `paths[i]` with `segments[i]`, so both lists must have the same length;
// playlist_render_job_spec checks that before the job exists.
std::vector<audio::MixSegment> mix_segments(const PlaylistRenderRequest& req) {
  std::vector<audio::MixSegment> out;
  out.reserve(req.plan.segments.size());
  for (std::size_t i = 0; i < req.plan.segments.size(); ++i) {
    const PlanSegment& s = req.plan.segments[i];
    audio::MixSegment m;
    m.path = req.paths[i];
    m.start = s.start;
    m.end = s.end;
    m.speed = s.speed;
    m.at = s.at;
    m.fade_in = s.fade_in;
    m.fade_out = s.fade_out;
    // The plan has decibels and the mixer wants a factor: 0 dB gives 1, about -6.02 dB gives 0.5.
    m.gain = dsp::db_to_gain(s.gain_db);
    m.curve_in = s.curve_in;
    m.curve_out = s.curve_out;
    out.push_back(std::move(m));
  }
  return out;
}

AppResult<void> render(JobHandle& job, const PlaylistsState& state, const PlaylistRenderRequest& req) {
  job.report_progress(0.0, "playlist.rendering");
  const std::vector<audio::MixSegment> segments = mix_segments(req);
  // A failure here returns at once, as there is no work folder to remove yet.
  ZV_TRY_ASSIGN(const WorkFolder folder, create_work_folder(state.dir / req.plan.id, now_unix_ms()));
  const fs::path final_path = folder.plan.path_of(folder.final_name);

  // Everything after the folder exists either publishes it whole or removes it: a ".work" folder with a
  // complete mix.wav would otherwise stay until the plan is forgotten.
  auto sealed = [&]() -> AppResult<void> {
    // The returns in here, those inside ZV_TRY included, leave only the lambda, so every failure
    // passes the removal below.
    std::optional<AppError> job_error;
    audio::MixProgress progress;
    progress.report = [&job](double f, std::string_view step) { job.report_progress(f, std::string(step)); };
    progress.checkpoint = checkpoint_into(job, job_error);
    auto mixed = audio::playlist_render_mix(segments, req.plan.rate,
                                            audio::RenderDest{folder.work, "mix.wav"}, progress);
    if (job_error) return Err{std::move(*job_error)};
    if (!mixed.ok()) return Err{apperror_from_audio(mixed.error())};

    PlaylistRender r;
    r.plan = req.plan;
    // The path after the rename, although the files still lie in the work folder at this point.
    r.dir = path_text(final_path);
    // 1323000 frames at 44100 per second make 30 s. The rate cannot be 0, since the plan checks
    // allow just two values.
    r.duration = static_cast<double>(mixed.value().frames) / static_cast<double>(req.plan.rate);
    r.peak_db = level_db(mixed.value().peak);
    r.rendered_at = folder.t;
    // No temporary name: the folder's rename publishes the render as a whole.
    ZV_TRY(write_plain(folder.work, "render.json", playlist_render_serialize(r)));
    // Has to be the last step: once the final name exists, both the mix and its record must be
    // complete.
    if (auto placed = place_new(folder.plan, folder.work_name, folder.final_name); !placed.ok())
      return Err{apperror_from_io(placed.error())};
    return Ok{};
  }();
  if (!sealed.ok()) {
    // After any failure, a failed rename included, the files are still under the work name.
    folder.plan.remove_tree(folder.work_name);
    return sealed;
  }
  // The rename changed the plan folder's entries, so that folder is synced as well.
  folder.plan.sync();
  return Ok{};
}

}  // namespace

AppResult<std::vector<PlaylistSong>> playlist_lookup_songs(const LibraryService& library,
                                                           const std::vector<std::int64_t>& file_ids) {
  std::vector<PlaylistSong> out;
  out.reserve(file_ids.size());
  for (const std::int64_t id : file_ids) {
    // The first id that fails ends the lookup, and the songs found so far are dropped.
    ZV_TRY_ASSIGN(FileSummary f, library_file_summary(library, id));
    if (!regular_file_exists(f.path))
      return Err{apperror_add_param_str(app_error_new("library.missing"), "path", f.path)};
    out.push_back(PlaylistSong{std::move(f.sha256), id, path_text(fs::path(f.path))});
  }
  return out;
}

AppResult<std::vector<std::optional<SongLoudness>>> playlist_loudness_of(
    const LibraryService& library, const PlaylistsState& state, const std::vector<std::int64_t>& file_ids) {
  std::vector<std::optional<SongLoudness>> out;
  out.reserve(file_ids.size());
  for (const std::int64_t id : file_ids) {
    // Only the library record is needed, so a song whose file has gone still shows its cached
    // loudness.
    ZV_TRY_ASSIGN(const FileSummary f, library_file_summary(library, id));
    out.push_back(playlist_cached_loudness(state, f.sha256));
  }
  return out;
}

JobTask playlist_measure_job_spec(const PlaylistsState& state, std::vector<PlaylistSong> songs) {
  std::vector<std::int64_t> ids;
  ids.reserve(songs.size());
  // Collected before `songs` is moved into the body below. The parameters keep only ids, which is
  // why a retry needs the library.
  for (const PlaylistSong& s : songs) ids.push_back(s.file_id);
  JobTask task;
  task.kind = kPlaylistMeasureKind;
  task.params = measure_params_to_value(ids);
  task.pausable = true;
  // Captures copies, because the body runs after this function has returned.
  task.body = [state, songs = std::move(songs)](JobHandle& job) {
    return playlist_measure_job_run(job, state, songs);
  };
  return task;
}

std::optional<JobTask> playlist_measure_job_from_params(const PlaylistsState& state,
                                                        const LibraryService& library,
                                                        const JsonValue& params) {
  auto ids = measure_params_from_value(params);
  if (!ids.ok()) return std::nullopt;
  auto songs = playlist_lookup_songs(library, ids.value());
  if (!songs.ok()) return std::nullopt;
  return playlist_measure_job_spec(state, std::move(songs).value());
}

AppResult<void> playlist_measure_job_run(JobHandle& job, const PlaylistsState& state,
                                         const std::vector<PlaylistSong>& songs) {
  // Set up before the work, so listeners also hear of a run that failed or was cancelled after
  // caching some songs.
  NotifyOnExit notify{state.notifier};
  return measure_songs(job, state, songs);
}

AppResult<void> playlist_validate_plan(const PlaylistPlan& plan) {
  // The id becomes a folder name under `state.dir` when the plan is rendered, so it is checked
  // before anything else.
  if (!playlist_id_ok(plan.id)) return Err{app_error_new("playlist.invalid")};
  if (plan.rate != 44100 && plan.rate != 48000) return Err{app_error_new("playlist.invalid")};
  if (plan.segments.empty()) return Err{app_error_new("playlist.empty")};
  // 500 segments pass; 501 are refused, with 500 given as "max".
  if (plan.segments.size() > kPlaylistMaxSegments)
    return Err{apperror_add_param_u64(app_error_new("playlist.tooMany"), "max", kPlaylistMaxSegments)};
  for (const PlanSegment& s : plan.segments)
    if (!segment_ok(s)) return Err{app_error_new("playlist.invalid")};
  return Ok{};
}

AppResult<JobTask> playlist_render_plan_job_spec(const PlaylistsState& state, const LibraryService& library,
                                                 const PlaylistPlan& plan) {
  // Checked before the lookup, so a bad plan costs no library queries. playlist_render_job_spec
  // checks again, because rebuilt requests reach it without passing through here.
  ZV_TRY(playlist_validate_plan(plan));
  std::vector<std::int64_t> ids;
  ids.reserve(plan.segments.size());
  // One id per segment, in order and with repeats: segments of songs 4, 9 and 4 cause three
  // lookups, which keeps the paths in step with the segments.
  for (const PlanSegment& s : plan.segments) ids.push_back(s.file_id);
  ZV_TRY_ASSIGN(const std::vector<PlaylistSong> songs, playlist_lookup_songs(library, ids));
  return playlist_render_job_spec(state, PlaylistRenderRequest{plan, playlist_items_collect(songs)});
}

JobTaskGuard playlist_render_guard() {
  return JobTaskGuard{JobGuard{{kPlaylistRenderKind}, nullptr}, app_error_new("playlist.busy")};
}

AppResult<JobTask> playlist_render_job_spec(const PlaylistsState& state, PlaylistRenderRequest request) {
  ZV_TRY(playlist_validate_plan(request.plan));
  // The render reads a path for each segment by index, so a shorter list would be read past its
  // end.
  if (request.paths.size() != request.plan.segments.size()) return Err{app_error_new("playlist.invalid")};
  JobTask task;
  task.kind = kPlaylistRenderKind;
  // Written out before `request` is moved into the body.
  task.params = render_request_to_value(request);
  task.pausable = true;
  task.body = [state, request = std::move(request)](JobHandle& job) {
    return playlist_render_job_run(job, state, request);
  };
  task.guard = playlist_render_guard();
  return task;
}

std::optional<JobTask> playlist_render_job_from_params(const PlaylistsState& state, const JsonValue& params) {
  // Goes through the same spec function as a new request, so stored parameters meet the same
  // checks and the job gets the same guard.
  return job_rebuilt_from(params, playlist_render_request_from_value,
                          [&](auto request) { return playlist_render_job_spec(state, std::move(request)); });
}

AppResult<void> playlist_render_job_run(JobHandle& job, const PlaylistsState& state,
                                        const PlaylistRenderRequest& request) {
  NotifyOnExit notify{state.notifier};
  return render(job, state, request);
}

void playlist_register_retry(JobRebuildTable& table, const PlaylistsState& state,
                             const LibraryService& library) {
  // Each kind is the constant its spec function puts in `task.kind`, so a stored job is matched
  // with its own rebuild. The callbacks hold copies of `state` and `library`, as they are called
  // after this function returns.
  table.register_kind(kPlaylistRenderKind,
                      [state](const JsonValue& p) { return playlist_render_job_from_params(state, p); });
  table.register_kind(kPlaylistMeasureKind, [state, library](const JsonValue& p) {
    return playlist_measure_job_from_params(state, library, p);
  });
}

}  // namespace zv
