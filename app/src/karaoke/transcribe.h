// Lyric transcription: the separation's vocals as mono 16 kHz raw floats (voice.f32) in the working
// folder, the worker's "transcribe" run over them (once more on the processor when the graphics card
// runs out of memory), and the shape of its answer checked. Runs on the preparation job's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/src/karaoke/karaoke_records.h"
#include "app/src/karaoke/karaoke_state.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {
class JobHandle;
}

namespace zv::karaoke {

inline constexpr std::uint32_t kVoiceRate = 16000;

// <separation_dir>/vocals.wav at 16,000 Hz into `voice` as (L + R) × 0.5 little-endian floats, in
// blocks of 8,192 frames with the job's checkpoint before each. Errors: the decoder's, "io.error"
// {detail}, "jobs.cancelled".
AppResult<void> karaoke_write_voice(JobHandle& job, const std::filesystem::path& separation_dir,
                                    const std::filesystem::path& voice);

// The worker request, members sorted by name. "io.error" {detail} when a path has no UTF-8 form.
AppResult<JsonValue> transcribe_request_json(const KaraokeState& state, const std::string& model_id,
                                             const std::filesystem::path& voice,
                                             const AnalyzeRequest& request, std::uint32_t threads,
                                             const std::string& device);

struct Transcription {
  std::vector<Word> words;
  std::string device;
};

// The worker's result read strictly for `words`; its `device`, or `asked` when it names none.
// "ai.badResponse" {detail}.
AppResult<Transcription> transcription_from_result(const JsonValue& result, const std::string& asked);

AppResult<Transcription> karaoke_transcribe(const std::filesystem::path& work, JobHandle& job,
                                            const std::filesystem::path& separation_dir,
                                            const KaraokeState& state, const std::string& model_id,
                                            const AnalyzeRequest& request);

}  // namespace zv::karaoke
