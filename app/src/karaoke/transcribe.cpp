/*
 * Turns separated vocals into a list of timed words with the help of the AI worker.
 * karaoke_transcribe leads: it writes the voice file, chooses the device from the runtime's
 * status, builds a request around the file's path, runs the worker and has the answer checked. The
 * voice file must be complete before the first run, and a second run reads the same file. Errors
 * travel back as results, and a single one, out of memory on "cuda", is answered with another run
 * instead of being returned at once.
 */
#include "app/src/karaoke/transcribe.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "app/src/ai/hardware_profile.h"
#include "app/src/ai/worker_run.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/player/audio_app_error.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv::karaoke {

namespace fs = std::filesystem;

namespace {

// Frames per read. A frame is two floats, so the block holds 16,384 of them.
constexpr std::size_t kFrames = 8192;
// Must stay a multiple of 4: the buffer grows by one 4-byte sample at a time and is flushed when
// its size is exactly this, after 2,048 samples.
constexpr std::size_t kAudioWriterBytes = 8192;

// The path goes into JSON, which is UTF-8 text, so other bytes are refused rather than altered
// into a different path.
AppResult<std::string> path_text(const fs::path& p) {
  if (!utf8_valid(p.native()))
    return Err{app_error_new("io.error", "path contains invalid UTF-8 characters")};
  return p.native();
}

// Shifts out the lowest byte first, so the file is the same whatever the machine's byte order.
// 0.375 has the bits 0x3EC00000 and is written as 00 00 C0 3E.
void put_f32_le(std::vector<std::uint8_t>& out, float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
}

}  // namespace

AppResult<void> karaoke_write_voice(JobHandle& job, const fs::path& separation_dir, const fs::path& voice) {
  // Opened before the output, so vocals that can't be read leave an existing voice file untouched.
  auto opened = audio::source_open_resampled(separation_dir / "vocals.wav", kVoiceRate);
  if (!opened.ok()) return Err{apperror_from_audio(opened.error())};
  audio::ResampledSource source = std::move(opened).value();
  // O_TRUNC drops what an earlier run left, and O_NOFOLLOW makes the open fail when the last part
  // of the path is a symbolic link.
  const int fd = ::open(voice.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  // Closes the file on each way out, including the early returns inside ZV_TRY.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::vector<float> block(2 * kFrames);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kAudioWriterBytes);
  std::size_t frames = 0;
  // A read shorter than a block marks the end. A length that is a whole multiple needs one more
  // read: 16,384 frames come as 8192, 8192 and 0.
  do {
    ZV_TRY(job.checkpoint());
    auto got = audio::source_read_resampled(source, block);
    if (!got.ok()) return Err{apperror_from_audio(got.error())};
    frames = got.value();
    for (std::size_t i = 0; i < frames; ++i) {
      put_f32_le(buffer, (block[2 * i] + block[2 * i + 1]) * 0.5f);
      if (buffer.size() == kAudioWriterBytes) {
        ZV_TRY(write_all(fd, std::span<const std::uint8_t>(buffer.data(), buffer.size())));
        buffer.clear();
      }
    }
  } while (frames == kFrames);
  // Writes what didn't fill the buffer: 8,199 samples are four full buffers and 28 bytes.
  ZV_TRY(write_all(fd, std::span<const std::uint8_t>(buffer.data(), buffer.size())));
  return Ok{};
}

AppResult<JsonValue> transcribe_request_json(const KaraokeState& state, const std::string& model_id,
                                             const fs::path& voice, const AnalyzeRequest& request,
                                             std::uint32_t threads, const std::string& device) {
  ZV_TRY_ASSIGN(std::string input, path_text(voice));
  ZV_TRY_ASSIGN(std::string model_dir, path_text(karaoke_model_dir(state, model_id)));
  JsonValue r = JsonValue::object();
  r.set("cmd", "transcribe");
  r.set("device", device);
  r.set("input", std::move(input));
  r.set("language", JsonValue::opt(request.language));
  r.set("modelDir", std::move(model_dir));
  r.set("threads", static_cast<std::uint64_t>(threads));
  return r;
}

AppResult<Transcription> transcription_from_result(const JsonValue& result, const std::string& asked) {
  const JsonValue* words = result.find("words");
  if (!words) return Err{app_error_new("ai.badResponse", "missing field `words`")};
  auto read = words_from_value(*words);
  if (!read.ok()) return Err{app_error_new("ai.badResponse", read.error().text())};
  Transcription t{std::move(read).value(), asked};
  // A device of another type is ignored, not refused, because the transcription is usable without
  // it.
  if (const JsonValue* d = result.find("device"); d && d->is_string()) t.device = d->as_string();
  return t;
}

AppResult<Transcription> karaoke_transcribe(const fs::path& work, JobHandle& job,
                                            const fs::path& separation_dir, const KaraokeState& state,
                                            const std::string& model_id, const AnalyzeRequest& request) {
  const fs::path voice = work / "voice.f32";
  ZV_TRY(karaoke_write_voice(job, separation_dir, voice));
  const std::uint32_t threads = hardware_profile_read().physical_cores;
  const auto status = ai_runtime_status_read(state.ai);
  // Without runtime information the choice is "cpu"; the check comes first because `info` may be
  // empty.
  const std::string device = status.info && status.info->health.cuda ? "cuda" : "cpu";
  job.report_progress(0.0, "karaoke.transcribing");
  const auto progress = [&job](double v) { job.report_progress(v, "karaoke.transcribing"); };

  ZV_TRY_ASSIGN(JsonValue asked, transcribe_request_json(state, model_id, voice, request, threads, device));
  AppResult<JsonValue> run = ai_worker_run(state.ai.dir, asked, &job, progress, std::nullopt);
  std::string used = device;
  // Asking for "cuda" here limits the fallback to one: a run that was already on the processor
  // returns its error.
  if (!run.ok() && run.error().code == "ai.outOfMemory" && device == "cuda") {
    (void)job.log(LogLevel::Warn, app_error_new("ai.fallbackCpu"));
    used = "cpu";
    ZV_TRY_ASSIGN(JsonValue again, transcribe_request_json(state, model_id, voice, request, threads, used));
    // Replaces the first result, so from here on only the second run's answer or error counts.
    run = ai_worker_run(state.ai.dir, again, &job, progress, std::nullopt);
  }
  if (!run.ok()) return Err{run.error()};
  return transcription_from_result(run.value(), used);
}

}  // namespace zv::karaoke
