// Test fixtures made at run time with Debian's sox and ffmpeg, in one temporary folder per test binary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zorvane-audio/src/source/audio_source.h"

namespace zv::audio::testing {

inline const std::filesystem::path& fixture_dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zv-source-XXXXXX").string();
    const char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    return std::filesystem::path(made);
  }();
  return dir;
}

// Removes the fixture folder when the test binary ends.
class FixtureCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(fixture_dir(), ec);
  }
};

inline bool run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string q(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// A file made once per binary by `cmd` (which writes {out}); the name identifies it.
inline std::filesystem::path make_fixture(const std::string& name, const std::string& cmd_template) {
  const auto out = fixture_dir() / name;
  if (!std::filesystem::exists(out)) {
    std::string cmd = cmd_template;
    const auto pos = cmd.find("{out}");
    if (pos != std::string::npos) cmd.replace(pos, 5, q(out));
    if (!run(cmd)) ADD_FAILURE() << "fixture command failed: " << cmd;
  }
  return out;
}

// The 20 s stereo chirp every codec fixture is encoded from.
inline std::filesystem::path chirp_wav() {
  return make_fixture("chirp.wav",
                      "sox -n -r 44100 -b 16 -c 2 {out} synth 20 sine 60-9000 sine 9000-60 gain -3");
}

inline std::filesystem::path encode(const std::string& name, const std::string& codec_args,
                                    const std::filesystem::path& src) {
  return make_fixture(name, "ffmpeg -nostdin -y -i " + q(src) + " " + codec_args + " {out}");
}

struct Decoded {
  std::vector<float> samples;  // interleaved stereo
  std::size_t frames() const { return samples.size() / 2; }
};

// Reads to the end; fails the test on an error.
inline Decoded decode_all(AudioSource& src) {
  Decoded d;
  for (;;) {
    auto r = source_read_block(src, d.samples);
    if (!r.ok()) {
      ADD_FAILURE() << "decode failed: " << r.error().code << " " << r.error().detail;
      break;
    }
    if (!r.value()) break;
  }
  return d;
}

// Reads at least `frames` frames (fewer only at the end) and returns exactly that many or fewer.
inline std::vector<float> read_frames(AudioSource& src, std::size_t frames) {
  std::vector<float> out;
  while (out.size() < 2 * frames) {
    auto r = source_read_block(src, out);
    if (!r.ok()) {
      ADD_FAILURE() << "decode failed: " << r.error().code << " " << r.error().detail;
      break;
    }
    if (!r.value()) break;
  }
  if (out.size() > 2 * frames) out.resize(2 * frames);
  return out;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zv::audio::testing
