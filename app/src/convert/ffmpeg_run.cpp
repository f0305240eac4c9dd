// The ffmpeg runner and the transcoder.
#include "app/src/convert/ffmpeg_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/src/convert/ffmpeg_build.h"
#include "app/src/core/child_process.h"
#include "app/src/core/child_readers.h"
#include "app/src/core/write_failure.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
constexpr std::size_t kTailBytes = 4096;

std::optional<double> parse_double(std::string_view s) {
  s = utf8_trim(s);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps the last kTailBytes bytes, cut at a character boundary.
void tail_append(std::string& tail, std::string_view line) {
  tail.append(line);
  tail.push_back('\n');
  if (tail.size() > kTailBytes) {
    std::size_t cut = tail.size() - kTailBytes;
    while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
    tail.erase(0, cut);
  }
}

std::string last_line(std::string_view tail) {
  std::string_view t = utf8_trim(tail);
  while (!t.empty()) {
    const std::size_t nl = t.rfind('\n');
    std::string_view line = utf8_trim(nl == std::string_view::npos ? t : t.substr(nl + 1));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    t = t.substr(0, nl);
  }
  return {};
}

// How ffmpeg's muxing side begins a line on a write of its output that failed, the reason last.
constexpr std::string_view kOutputWriteFailures[] = {
    "av_interleaved_write_frame(): ", "Error writing trailer", "Error closing file",
    "Error submitting a packet to the muxer", "Error muxing a packet"};

// The errno whose system text is `reason`. ffmpeg sets no locale, so it words it in English; this program
// may run in the user's language once the window has set its locale, so both are tried.
std::optional<int> errno_of_text(std::string_view reason) {
  for (int code = 1; code < 134; ++code) {
    if (const char* english = ::strerrordesc_np(code); english && reason == english) return code;
    const std::string text = os_error_text(code);  // "<text> (os error N)"
    const std::size_t cut = text.rfind(" (os error ");
    if (cut == reason.size() && text.compare(0, cut, reason) == 0) return code;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> ffmpeg_output_write_errno(std::string_view line) {
  line = utf8_trim(line);
  // A component's prefix: "[out#0/mp3 @ 0x5581...] ".
  if (line.starts_with('[')) {
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos) return std::nullopt;
    line = line.substr(close + 2);
  }
  const bool writing = std::any_of(std::begin(kOutputWriteFailures), std::end(kOutputWriteFailures),
                                   [&](std::string_view start) { return line.starts_with(start); });
  const std::size_t colon = line.rfind(": ");
  if (!writing || colon == std::string_view::npos) return std::nullopt;
  return errno_of_text(line.substr(colon + 2));
}

std::optional<double> ffmpeg_parse_duration(std::string_view line) {
  const std::size_t at = line.find("Duration: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + 10);
  rest = utf8_trim(rest.substr(0, rest.find(',')));
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t colon = rest.find(':');
    if (i < 2 && colon == std::string_view::npos) return std::nullopt;
    auto v = parse_double(rest.substr(0, colon));
    if (!v) return std::nullopt;
    parts[i] = *v;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

AppResult<void> ffmpeg_run_with_progress(const fs::path& exe, const std::vector<std::string>& args,
                                         const CancelFlag& cancelled, const ProgressFn& progress,
                                         const fs::path& cwd, const OpenFolder* out_folder) {
  ChildSpec spec;
  spec.program = exe;
  spec.args = args;
  spec.cwd = cwd;
  spec.folder_fd = out_folder ? out_folder->fd() : -1;
  spec.env = ffmpeg_child_environment(exe);
  spec.in = ChildStdio::Null;
  spec.out = spec.err = ChildStdio::Pipe;
  auto started = ChildProcess::spawn(spec);
  if (!started.ok()) return Err{app_error_new("convert.spawnFailed", started.error().text())};
  // Declared first, so that it goes last: the readers are let go before the group is killed and reaped.
  ChildProcess child = std::move(started).value();
  auto out_started = child_output_reader_thread(child.take_stdout());
  if (!out_started.ok()) return Err{apperror_from_io(out_started.error())};
  ChildLineReceiver out = std::move(out_started).value();
  auto err_started = child_output_reader_thread(child.take_stderr());
  if (!err_started.ok()) return Err{apperror_from_io(err_started.error())};
  ChildLineReceiver err = std::move(err_started).value();

  std::optional<double> duration;
  std::optional<int> write_errno;  // the first write of the output the log says failed
  std::string tail;
  std::string line;
  bool out_open = true;
  bool err_open = true;
  std::optional<ExitStatus> status;
  std::chrono::steady_clock::time_point exited_at;
  for (;;) {
    if (cancelled && cancelled())
      return Err{app_error_new("jobs.cancelled")};  // the child's group dies with `child`
    // The log first, without waiting: the duration must be known before the progress it scales.
    while (err_open) {
      const auto next = err.next(line, out_open ? 0ms : 50ms);
      if (next == ChildLineReceiver::Next::Ended) err_open = false;
      if (next != ChildLineReceiver::Next::Line) break;
      if (!duration) duration = ffmpeg_parse_duration(line);
      if (!write_errno) write_errno = ffmpeg_output_write_errno(line);
      tail_append(tail, line);
    }
    if (out_open) {
      std::optional<double> fraction;
      const auto next = out.next(line, 100ms);
      if (next == ChildLineReceiver::Next::Ended) out_open = false;
      if (next == ChildLineReceiver::Next::Line && line.size() >= 12 && line.starts_with("out_time_us=")) {
        auto t = parse_double(std::string_view(line).substr(12));
        if (t && duration && *duration > 0) fraction = std::clamp(*t / 1e6 / *duration, 0.0, 1.0);
      }
      if (fraction && progress) progress(*fraction);
      continue;
    }
    if (!status) {
      auto waited = child.wait_exit_for(err_open ? 0ms : 200ms);
      if (!waited.ok()) return Err{apperror_from_io(waited.error())};
      status = waited.value();
      if (status) exited_at = std::chrono::steady_clock::now();
    }
    // A log pipe still held open by something ffmpeg left behind ends the wait for it after a while.
    if (status && (!err_open || std::chrono::steady_clock::now() - exited_at > 2s)) break;
  }
  if (write_errno) return Err{app_error_new("export.writeFailed", os_error_text(*write_errno))};
  if (status->success()) return {};
  return Err{app_error_new("convert.ffmpegFailed", last_line(tail))};
}

std::string ffmpeg_in_folder(const fs::path& name) {
  return child_folder_path(name);
}

AppResult<void> ffmpeg_convert_run(const fs::path& exe, const fs::path& input, const OpenFolder& out,
                                   const fs::path& output, const std::vector<std::string>& output_args,
                                   const CancelFlag& cancelled, const ProgressFn& progress) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y", "-i", "file:" + input.string()};
  args.insert(args.end(), output_args.begin(), output_args.end());
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", "file:" + ffmpeg_in_folder(output.filename())});
  return ffmpeg_run_with_progress(exe, args, cancelled, progress, {}, &out);
}

AppResult<fs::path> ffmpeg_part_create(const OpenFolder& out, const fs::path& output,
                                       const TemporaryNote& note) {
  ZV_TRY_ASSIGN(const TemporaryFile part,
                out.create_temporary(output.filename(), ".zorvane-part", 0666, note));
  ::close(part.fd);  // ffmpeg writes it by name ("-y" truncates the file made here)
  return part.path.filename();
}

AppResult<void> ffmpeg_transcode_in(const fs::path& exe, const fs::path& input, const OpenFolder& out,
                                    const fs::path& output, const ConvertOptions& options, bool cover,
                                    const CancelFlag& cancelled, const ProgressFn& progress,
                                    const TemporaryNote& note) {
  const fs::path named = out.path_of(output.filename());
  auto created = ffmpeg_part_create(out, output, note);
  if (!created.ok()) return Err{write_failure(created.error(), named)};
  const fs::path part = std::move(created).value();
  auto ran =
      ffmpeg_convert_run(exe, input, out, part, ffmpeg_output_args(options, cover), cancelled, progress);
  // Without the picture the output would not fit on the disk either.
  if (!ran.ok() && cover && ran.error().code != "jobs.cancelled" && ran.error().code != "export.writeFailed")
    ran = ffmpeg_convert_run(exe, input, out, part, ffmpeg_output_args(options, false), cancelled, progress);
  // A folder no longer at its path (renamed or replaced under the run) fails here, named as a write.
  if (ran.ok()) {
    if (auto renamed = out.rename_over(part, output.filename()); !renamed.ok())
      ran = Err{write_failure(apperror_from_io(renamed.error()), named)};
  }
  if (!ran.ok()) {
    out.remove(part);
    return Err{write_failure_naming(std::move(ran).error(), named)};
  }
  return ran;
}

AppResult<void> ffmpeg_transcode_to(const fs::path& exe, const fs::path& input, const fs::path& output,
                                    const ConvertOptions& options, bool cover, const CancelFlag& cancelled,
                                    const ProgressFn& progress, const TemporaryNote& note) {
  auto out = OpenFolder::open(output.parent_path());
  if (!out.ok()) return Err{write_failure(apperror_from_io(out.error()), output)};
  return ffmpeg_transcode_in(exe, input, out.value(), output.filename(), options, cover, cancelled, progress,
                             note);
}

ConvertOptions ffmpeg_proxy_options() {
  return ConvertOptions{Codec::Flac, 192, std::nullopt, Depth::S24, Channels::Keep, 5};
}

}  // namespace zv
