// Long raw MP3 and ADTS files for the seek benchmarks, made at run time from a minute of the music signal
// repeated without decoding, and kept in the temporary folder for the next runs: two hours of MP3
// (128 kb/s, some 115 MB and 275,000 packets) and of ADTS, half an hour of MP3 that changes from 44.1 to
// 48 kHz ten seconds in, and half an hour of 44.1 kHz MP3 after a ten-second 22.05 kHz intro.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/music_signal.h"
#include "zorvane-audio/src/source/frame_header.h"

namespace zv::bench {

namespace long_raw {

namespace fs = std::filesystem;

inline const fs::path& dir() {
  static const fs::path d = [] {
    const fs::path p = fs::temp_directory_path() / "zv-audio-seek-bench";
    fs::create_directories(p);
    return p;
  }();
  return d;
}

inline void must(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::abort();
}

// Built by appending: GCC 12 reports a false -Wrestrict on chained string concatenation at -O3.
inline std::string quoted(const fs::path& p) {
  std::string q = "'";
  q += p.string();
  q += '\'';
  return q;
}

// `out`: `copies` copies of one encoding (`args`, at `rate`) of a minute of the music signal, or of its
// first `seconds`, joined without decoding.
inline fs::path looped(const fs::path& out, const std::string& args, int rate, int copies, int seconds = 60) {
  const fs::path minute = music_fixture(dir() / "music-1min-v1.wav", {"pcm_s16le", "", 60}, "-c:a pcm_s16le");
  const fs::path unit = out.string() + ".unit" + out.extension().string();
  must("ffmpeg -nostdin -y -v error -i " + quoted(minute) + " -t " + std::to_string(seconds) + " -ar " +
       std::to_string(rate) + " " + args + " " + quoted(unit));
  must("ffmpeg -nostdin -y -v error -stream_loop " + std::to_string(copies - 1) + " -i " + quoted(unit) +
       " -c copy -f " + (out.extension() == ".aac" ? "adts " : "mp3 ") + quoted(out));
  fs::remove(unit);
  return out;
}

inline const std::string kMp3Args = "-c:a libmp3lame -b:a 128k";
inline void two_hour_mp3(const fs::path& out) {
  looped(out, kMp3Args, 44100, 120);
}
inline void two_hour_adts(const fs::path& out) {
  looped(out, "-c:a aac -b:a 128k", 44100, 120);
}
// Ten seconds of one part, then half an hour of the other.
inline void joined(const fs::path& out, int first_rate, int then_rate) {
  const fs::path a = looped(out.string() + ".a.mp3", kMp3Args, first_rate, 1, 10);
  const fs::path b = looped(out.string() + ".b.mp3", kMp3Args, then_rate, 30);
  must("cat " + quoted(a) + " " + quoted(b) + " > " + quoted(out));
  fs::remove(a);
  fs::remove(b);
}
inline void rate_change(const fs::path& out) {
  joined(out, 44100, 48000);
}
inline void intro(const fs::path& out) {
  joined(out, 22050, 44100);
}

}  // namespace long_raw

struct LongFile {
  const char* name;
  const char* ext;
  double seconds;  // of the part at the source's rate, which the targets lie in
  std::uint32_t rate;
  zv::audio::detail::RawStream kind;
  void (*make)(const std::filesystem::path& out);
};

inline const LongFile kLongMp3{"music-2h-v2",         ".mp3", 7200, 44100, zv::audio::detail::RawStream::Mpeg,
                               long_raw::two_hour_mp3};
inline const LongFile kLongAdts{
    "music-2h-v2", ".aac", 7200, 44100, zv::audio::detail::RawStream::Adts, long_raw::two_hour_adts};
// The file opens at its first part's rate: what follows is converted to it.
inline const LongFile kLongRateChange{
    "music-44100-then-48000-v2", ".mp3", 1800, 44100, zv::audio::detail::RawStream::Mpeg,
    long_raw::rate_change};
inline const LongFile kLongIntro{
    "music-22050-intro-v2", ".mp3", 1800, 22050, zv::audio::detail::RawStream::Mpeg, long_raw::intro};

// The file, made once: a marker beside it says it was made whole.
inline std::filesystem::path file_of(const LongFile& f) {
  const std::filesystem::path path = long_raw::dir() / (std::string(f.name) + f.ext);
  const std::filesystem::path marker = path.string() + ".made";
  if (!std::filesystem::exists(marker) || !std::filesystem::exists(path)) {
    f.make(path);
    std::ofstream(marker) << "made\n";
  }
  return path;
}

}  // namespace zv::bench
