// Generated audio the benchmarks decode: tones, with pink noise mixed in on request, written once by
// Debian's sox and kept for the next runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/shell_command.h"

namespace zv::bench {

struct SoxTone {
  std::uint32_t rate = 48000;
  int seconds = 0;
  // The left channel holds the first sine, the right the last one (both the same with one).
  std::vector<int> sines_hz;
  bool pink_noise = false;  // mixed into both channels
  int gain_db = 0;
};

// The sox command line that writes `tone` as 16-bit stereo to `file` (its extension picks the format).
inline std::string sox_tone_command(const std::filesystem::path& file, const SoxTone& tone) {
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on chained string concatenation at -O3.
  std::string cmd = "sox -n -r ";
  cmd += std::to_string(tone.rate);
  cmd += " -b 16 -c 2 '";
  cmd += file.string();
  cmd += "' synth ";
  cmd += std::to_string(tone.seconds);
  for (int hz : tone.sines_hz) {
    cmd += " sine ";
    cmd += std::to_string(hz);
  }
  if (tone.pink_noise) {
    // synth fills one channel per generator; remix puts each sine beside the noise (last channel).
    const std::string noise = std::to_string(tone.sines_hz.size() + 1);
    cmd += " pinknoise remix 1,";
    cmd += noise;
    cmd += " ";
    cmd += std::to_string(tone.sines_hz.size() > 1 ? 2 : 1);
    cmd += ",";
    cmd += noise;
  }
  cmd += " gain ";
  cmd += std::to_string(tone.gain_db);
  cmd += " >/dev/null 2>&1";
  return cmd;
}

// Writes `file` unless a run before this one did; aborts when sox fails. Written under a temporary name
// and renamed, so that a run stopped part way leaves no short file for the next run to take.
inline void sox_tone_fixture(const std::filesystem::path& file, const SoxTone& tone) {
  if (std::filesystem::exists(file)) return;
  std::filesystem::path part = file;
  part.replace_filename(".part-" + file.filename().string());
  // sox picks the format from the last extension: keep the real one at the end.
  if (!shell_command_ok(sox_tone_command(part, tone))) std::abort();
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) std::abort();
}

}  // namespace zv::bench
