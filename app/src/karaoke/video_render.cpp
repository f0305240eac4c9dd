// The karaoke video render around its one ffmpeg run.
#include "app/src/karaoke/video_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/src/convert/ffmpeg_build.h"
#include "app/src/convert/ffmpeg_run.h"
#include "app/src/core/child_process.h"
#include "app/src/core/child_readers.h"
#include "app/src/core/clock.h"
#include "app/src/core/write_failure.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/karaoke/video_args.h"
#include "app/src/karaoke/video_logo.h"
#include "zorvane-base/src/file/atomic_file.h"
#include "zorvane-base/src/file/file_write.h"

namespace zv::karaoke {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kStep = "karaoke.rendering";

AppError spawn_failed(std::string detail) {
  return apperror_add_param_string(app_error_new("convert.spawnFailed"), "detail", std::move(detail));
}

// Writes a new file (never one that exists) with all of `bytes`.
AppResult<void> write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  auto wrote = write_all(fd, bytes);
  if (::close(fd) != 0 && wrote.ok()) return Err{apperror_from_errno(errno)};
  return wrote;
}

// "render-<ms>", made exclusively: a folder another render made in the same millisecond is left to it.
AppResult<fs::path> make_run_dir(const fs::path& karaoke_dir) {
  const std::string base = "render-" + std::to_string(now_unix_ms());
  for (int n = 0; n < 1000; ++n) {
    const fs::path dir = karaoke_dir / (n == 0 ? base : base + "-" + std::to_string(n));
    if (::mkdir(dir.c_str(), 0755) == 0) return dir;
    if (errno != EEXIST) return Err{apperror_from_errno(errno)};
  }
  return Err{apperror_from_errno(EEXIST)};
}

}  // namespace

AppResult<std::string> karaoke_probe_encoder(const fs::path& ffmpeg, JobHandle& job) {
  ChildSpec spec;
  spec.program = ffmpeg;
  spec.args = {"-hide_banner", "-encoders"};
  spec.env = ffmpeg_child_environment(ffmpeg);
  spec.in = ChildStdio::Null;
  spec.out = spec.err = ChildStdio::Pipe;
  auto started = ChildProcess::spawn(spec);
  if (!started.ok()) return Err{spawn_failed(started.error().text())};
  ChildProcess child = std::move(started).value();
  // The error output is drained (and dropped) so that a chatty build can't stall on a full pipe.
  auto err_started = child_stderr_tail_thread(child.take_stderr());
  if (!err_started.ok()) return Err{spawn_failed(err_started.error().text())};
  ChildStderrTail err = std::move(err_started).value();
  auto out_started = child_output_reader_thread(child.take_stdout());
  if (!out_started.ok()) return Err{spawn_failed(out_started.error().text())};
  ChildLineReceiver out = std::move(out_started).value();

  std::string text;
  std::string line;
  for (;;) {
    if (job.cancelled()) return Err{app_error_new("jobs.cancelled")};
    const auto next = out.next(line, 200ms);
    if (next == ChildLineReceiver::Next::Ended) break;
    if (next == ChildLineReceiver::Next::Line) {
      text += line;
      text += '\n';
    }
  }
  // The exit status is not looked at: the list is what counts.
  for (;;) {
    auto waited = child.wait_exit_for(200ms);
    if (!waited.ok() || waited.value()) break;
    if (job.cancelled()) return Err{app_error_new("jobs.cancelled")};
  }
  auto encoder = karaoke_pick_encoder(text);
  if (!encoder) return Err{app_error_new("karaoke.noEncoder")};
  return *encoder;
}

AppResult<double> karaoke_instrumental_seconds(const fs::path& instrumental) {
  struct stat st {};
  if (::stat(instrumental.c_str(), &st) != 0) return Err{apperror_from_errno(errno)};
  const double data = st.st_size > 44 ? static_cast<double>(st.st_size - 44) : 0.0;
  return data * 0.25 / 44100.0;
}

AppResult<void> karaoke_render_video(const fs::path& ffmpeg, const RenderRequest& request, double duration_s,
                                     const std::optional<fs::path>& vocals, double tempo,
                                     const fs::path& run_dir, const fs::path& karaoke_dir,
                                     const AtomicFile& temp_output, JobHandle& job) {
  ZV_TRY_ASSIGN(std::string encoder, karaoke_probe_encoder(ffmpeg, job));
  const VideoRun run{.width = request.width,
                     .height = request.height,
                     .c0 = request.c0,
                     .c1 = request.c1,
                     .duration_s = duration_s,
                     .tempo = tempo,
                     .vocals = request.vocals,
                     .encoder = std::move(encoder),
                     .instrumental = karaoke_dir / "instrumental.wav",
                     .vocals_file = vocals,
                     .output = ffmpeg_in_folder(temp_output.temporary_path().filename())};
  job.report_progress(0.0, kStep);
  return ffmpeg_run_with_progress(
      ffmpeg, karaoke_video_args(run), [&job] { return job.cancelled(); },
      [&job](double fraction) { job.report_progress(fraction, kStep); }, run_dir, &temp_output.folder());
}

AppResult<fs::path> karaoke_render_prepared(const RenderInputs& inputs, const RenderRequest& request,
                                            JobHandle& job) {
  ZV_TRY_ASSIGN(const double instrumental_s,
                karaoke_instrumental_seconds(inputs.karaoke_dir / "instrumental.wav"));
  const double duration_s = instrumental_s / request.tempo;
  std::optional<fs::path> vocals;
  if (request.vocals > 0) {
    ZV_TRY_ASSIGN(fs::path v, inputs.ensure_vocals(job));
    vocals = std::move(v);
  }

  ZV_TRY_ASSIGN(const fs::path run_dir, make_run_dir(inputs.karaoke_dir));
  const fs::path out(request.out);
  // A temporary output beside `out` that no other render uses (two renders may share one `out`), named to
  // the job first so that a kill leaves nothing there for good. ffmpeg writes it by name through the
  // folder the AtomicFile holds (truncating the same file), so the AtomicFile's sync at commit covers what
  // ffmpeg wrote, and its removal finds it wherever the folder went.
  std::optional<AtomicFile> temp;
  const auto render = [&]() -> AppResult<void> {
    const auto logo = karaoke_logo_png();
    ZV_TRY(write_new_file(run_dir / "lyrics.ass", request.ass));
    ZV_TRY(write_new_file(run_dir / "logo.png",
                          std::string_view(reinterpret_cast<const char*>(logo.data()), logo.size())));
    auto made = AtomicFile::create(out, ".part", 0644, [&job](const fs::path& p) { job.note_temporary(p); });
    if (!made.ok()) return Err{write_failure(made.error(), out)};
    temp.emplace(std::move(made).value());
    return karaoke_render_video(inputs.ffmpeg, request, duration_s, vocals, request.tempo, run_dir,
                                inputs.karaoke_dir, *temp, job);
  };
  const AppResult<void> rendered = render();
  std::error_code ignored;
  fs::remove_all(run_dir, ignored);
  // A temporary made is removed with the AtomicFile. ffmpeg's write that failed names the video asked for.
  if (!rendered.ok()) return Err{write_failure_naming(rendered.error(), out)};
  // One rename: the old video stays whole until the new one takes its place, refused once the folder is
  // no longer at its path (renamed or replaced under the run), which fails as a write of the video.
  if (auto committed = temp->commit(); !committed.ok()) return Err{write_failure(committed.error(), out)};
  return out;
}

}  // namespace zv::karaoke
