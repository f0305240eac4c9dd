// Karaoke test folders: a data root with a karaoke state over it, float WAV stems written by the test,
// stored separations and prepared folders.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/src/karaoke/karaoke_state.h"
#include "testing/temp_dir.h"
#include "zorvane-audio/src/render/wav_export.h"

namespace zv::karaoke::testing {

inline std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A 32-bit float stereo WAV of interleaved `samples`.
inline void write_float_wav(const std::filesystem::path& p, const std::vector<float>& samples,
                            std::uint32_t rate = 44100) {
  write_bytes(p, *audio::wav_bytes_stereo(rate, audio::ExportFormat::Float32, samples));
}

// `frames` stereo frames of (left, right).
inline std::vector<float> constant(std::size_t frames, float left, float right) {
  std::vector<float> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) s[2 * i] = left, s[2 * i + 1] = right;
  return s;
}

// The 16-bit samples after the 44-byte header.
inline std::vector<std::int16_t> pcm16_samples(const std::vector<std::uint8_t>& wav) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8)));
  return out;
}

struct KaraokeDirs {
  zv::testing::TempDir dir;
  KaraokeState state;

  KaraokeDirs() {
    AiRuntimeState ai = ai_runtime_state_new(dir.path(), ChangeNotifier());
    state = karaoke_state_new(ai, ai_state_new(ai), ConvertState{}, ChangeNotifier());
  }
  std::filesystem::path data() const { return dir.path(); }

  // A stored separation of `sha256` with the given stem files (each a float WAV of `samples`).
  std::filesystem::path separation(const std::string& folder, const std::string& sha256,
                                   const std::vector<std::string>& stems, const std::vector<float>& samples,
                                   std::int64_t created_at = 5) {
    const std::filesystem::path d = data() / "ai-stems" / folder;
    std::string list;
    for (const std::string& s : stems) {
      write_float_wav(d / (s + ".wav"), samples);
      list += (list.empty() ? "\"" : ",\"") + s + "\"";
    }
    std::ofstream(d / "stems.json") << R"({"sourceSha256":")" << sha256
                                    << R"(","sourceName":"n","model":"htdemucs_ft","stems":[)" << list
                                    << R"(],"sampleRate":44100,"frames":1,"device":"cpu","createdAt":)"
                                    << created_at << R"(,"dir":"x"})";
    return d;
  }

  // analysis.json (and instrumental.wav when asked) in the content's karaoke folder.
  void prepared(const std::string& sha256, bool instrumental = true) {
    const std::filesystem::path k = karaoke_dir(state, sha256);
    std::filesystem::create_directories(k);
    std::ofstream(k / "analysis.json") << R"({"sourceSha256":")" << sha256
                                       << R"(","model":"whisper-small","language":null,"words":[],)"
                                          R"("durationS":1.0,"device":"cpu","createdAt":1})";
    if (instrumental) write_bytes(k / "instrumental.wav", {'R', 'I', 'F', 'F'});
  }
};

}  // namespace zv::karaoke::testing
