// Running ffmpeg for a job: progress from its machine-readable report, its input's duration from its log,
// the end of that log for errors, and a kill of its whole process group on cancel.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/convert/convert_options.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/open_folder.h"

namespace zv {

// Asked without waiting at least every 200 ms while ffmpeg runs.
using CancelFlag = std::function<bool()>;
using ProgressFn = std::function<void(double)>;

// "Duration: HH:MM:SS.ss" of an ffmpeg log line, in seconds.
std::optional<double> ffmpeg_parse_duration(std::string_view line);

// The system's error of a write of ffmpeg's output that one line of its log reports, as 5.x words it
// ("av_interleaved_write_frame(): No space left on device", "Error writing trailer of <file>: ...",
// "Error closing file <file>: ...") and later versions do ("Error submitting a packet to the muxer:
// ...", "Error writing trailer: ..."): the errno whose text ends the line. Nothing for any other line.
std::optional<int> ffmpeg_output_write_errno(std::string_view line);

// Runs `exe` with `args` (which should hold "-progress", "pipe:1" for progress to flow). Both pipes are
// drained to their end whatever they hold; "convert.spawnFailed", "convert.ffmpegFailed" {detail: the
// last log line}, "jobs.cancelled" or "io.error". A write of the output that the log reports as failed
// (a full disk) is "export.writeFailed" {detail: the system's words}, whatever ffmpeg's exit status:
// ffmpeg 5 ends with 0 when only its trailer or the closing of its output failed, the file cut short.
// With `cwd`, ffmpeg runs in that folder; with `out_folder`, it reaches that folder as ffmpeg_in_folder
// names its files, wherever the folder went since it was opened (a job's output folder renamed under it).
AppResult<void> ffmpeg_run_with_progress(const std::filesystem::path& exe,
                                         const std::vector<std::string>& args, const CancelFlag& cancelled,
                                         const ProgressFn& progress, const std::filesystem::path& cwd = {},
                                         const OpenFolder* out_folder = nullptr);
// The path by which ffmpeg, run with an output folder, names `name` in it.
std::string ffmpeg_in_folder(const std::filesystem::path& name);

// One input to the file `output` of the folder `out` with the given output arguments.
AppResult<void> ffmpeg_convert_run(const std::filesystem::path& exe, const std::filesystem::path& input,
                                   const OpenFolder& out, const std::filesystem::path& output,
                                   const std::vector<std::string>& output_args, const CancelFlag& cancelled,
                                   const ProgressFn& progress);

// A new part file beside `output` in `out` for ffmpeg to write ("<output name>.<unique>.zorvane-part"),
// made exclusively and never through a link, its path given to `note` first: ffmpeg opens its output by
// name and would follow a link planted at a name known in advance. Its name.
AppResult<std::filesystem::path> ffmpeg_part_create(const OpenFolder& out,
                                                    const std::filesystem::path& output,
                                                    const TemporaryNote& note);

// Encodes `input` (a path, or ffmpeg_in_folder of a file of `out`) into the file `output` of `out`
// through a part file of its own (ffmpeg_part_create), renamed over `output` on success while the folder
// is in place. With `cover`, a run that failed for another reason than writing is tried once more without
// the picture. No partial file is left on failure, wherever the folder went; a write that failed is
// "export.writeFailed" naming `output` (write_failure.h).
AppResult<void> ffmpeg_transcode_in(const std::filesystem::path& exe, const std::filesystem::path& input,
                                    const OpenFolder& out, const std::filesystem::path& output,
                                    const ConvertOptions& options, bool cover, const CancelFlag& cancelled,
                                    const ProgressFn& progress, const TemporaryNote& note = {});
// The same into `output`'s folder, opened now.
AppResult<void> ffmpeg_transcode_to(const std::filesystem::path& exe, const std::filesystem::path& input,
                                    const std::filesystem::path& output, const ConvertOptions& options,
                                    bool cover, const CancelFlag& cancelled, const ProgressFn& progress,
                                    const TemporaryNote& note = {});

// The library's FLAC copy: 24-bit, level 5, channels kept, source rate, cover kept when possible.
ConvertOptions ffmpeg_proxy_options();

}  // namespace zv
