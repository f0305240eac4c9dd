// Test fixtures made at run time with Debian's sox and ffmpeg, in one temporary folder per test binary.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "zorvane-audio/src/source/audio_source.h"

namespace zv::audio::testing {

// Fixtures live in the build tree and are made once: CTest runs every test in its own process, and
// re-encoding them per process would cost more than the tests themselves. Each file is written under a
// temporary name and renamed, so processes running side by side never see half a file.
inline const std::filesystem::path& fixture_dir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = zv_test_binary_dir() / "fixtures";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline bool run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string q(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

inline std::filesystem::path temp_name(const std::filesystem::path& final_path) {
  // Keep the extension last: ffmpeg and sox pick the format from it.
  return final_path.parent_path() /
         (".tmp" + std::to_string(::getpid()) + "-" + final_path.filename().string());
}

// A file made once by `cmd_template` (which writes {out}); the command is part of the name, so a changed
// command makes a new file.
inline std::filesystem::path make_fixture(const std::string& name, const std::string& cmd_template) {
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016zx", std::hash<std::string>{}(cmd_template));
  const auto out = fixture_dir() / (std::string(tag) + "-" + name);
  if (!std::filesystem::exists(out)) {
    const auto tmp = temp_name(out);
    std::string cmd = cmd_template;
    const auto pos = cmd.find("{out}");
    if (pos != std::string::npos) cmd.replace(pos, 5, q(tmp));
    if (!run(cmd)) ADD_FAILURE() << "fixture command failed: " << cmd;
    // The first process to finish wins; a later one must not replace a file others already read.
    if (::link(tmp.c_str(), out.c_str()) != 0 && errno != EEXIST)
      ADD_FAILURE() << "fixture link failed: " << out;
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
  }
  return out;
}

// The 20 s stereo chirp every codec fixture is encoded from.
inline std::filesystem::path chirp_wav() {
  return make_fixture("chirp.wav",
                      "sox -D -n -r 44100 -b 16 -c 2 {out} synth 20 sine 60-9000 sine 9000-60 gain -3");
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

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  const auto tmp = temp_name(p);
  {
    std::ofstream f(tmp, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::rename(tmp, p);
}

inline void copy_to(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto tmp = temp_name(to);
  std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(tmp, to);
}

}  // namespace zv::audio::testing
