// A music-like stereo test signal for the benchmarks, and audio files made of it with ffmpeg: several
// tones with tremolo, a sweep, noise bursts and a pluck every 0.5 s, panned apart so that the two
// channels differ. Codecs, stretchers and analyses then work as hard as on songs, which a steady sine
// or plain noise does not make them do.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace zv::bench {

// Interleaved stereo f32, `seconds` long at `rate`, peaks below 1.
inline std::vector<float> music_signal(double seconds, double rate, std::uint32_t seed = 1) {
  constexpr double kPi = std::numbers::pi;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(2 * frames);
  struct Tone {
    double hz, trem_hz, pan;
  };
  const Tone tones[] = {{110.0, 4.1, 0.3},  {220.0, 5.3, 0.5}, {277.18, 3.7, 0.8},
                        {329.63, 6.2, 0.2}, {440.0, 4.9, 0.6}, {659.26, 5.7, 0.4}};
  const double pluck_notes[] = {196.0, 246.94, 293.66, 392.0, 329.63, 261.63, 220.0, 174.61};
  std::uint32_t noise = seed;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double l = 0, r = 0;
    for (const Tone& k : tones) {
      const double v = 0.05 * (0.6 + 0.4 * std::sin(2 * kPi * k.trem_hz * t)) * std::sin(2 * kPi * k.hz * t);
      l += v * (1 - k.pan);
      r += v * k.pan;
    }
    // A logarithmic sweep from 100 Hz to 8 kHz every 10 s.
    const double ts = std::fmod(t, 10.0), k = std::log(80.0) / 10.0;
    const double sweep = 0.04 * std::sin(2 * kPi * 100.0 * (std::exp(k * ts) - 1) / k);
    l += 0.7 * sweep;
    r += 0.3 * sweep;
    // 60 ms of white noise at the start of every second.
    noise = noise * 1664525u + 1013904223u;
    if (std::fmod(t, 1.0) < 0.06) {
      const double n = 0.15 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      l += n;
      r -= 0.5 * n;
    }
    // A plucked note every 0.5 s: three decaying harmonics.
    const auto beat = static_cast<std::size_t>(t / 0.5);
    const double tb = t - 0.5 * static_cast<double>(beat), f = pluck_notes[beat % 8];
    const double env = 0.25 * std::exp(-9.0 * tb);
    const double pluck = env * (std::sin(2 * kPi * f * tb) + 0.5 * std::sin(4 * kPi * f * tb) +
                                0.25 * std::sin(6 * kPi * f * tb));
    l += 0.45 * pluck;
    r += 0.55 * pluck;
    out[2 * i] = static_cast<float>(l);
    out[2 * i + 1] = static_cast<float>(r);
  }
  return out;
}

// What a fixture file must be for a cached copy to be reused.
struct FixtureFormat {
  std::string codec;       // ffprobe's codec_name: "mp3", "aac", "flac", "pcm_s16le"
  std::string sample_fmt;  // ffprobe's sample_fmt, "" for any
  double seconds = 0;
};

// True when ffprobe finds one stereo 44.1 kHz stream of the codec, sample format and length asked for.
inline bool fixture_matches(const std::filesystem::path& file, const FixtureFormat& want) {
  if (!std::filesystem::exists(file)) return false;
  const std::string cmd =
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=codec_name,sample_fmt,channels,sample_rate:format=duration "
      "-of default=noprint_wrappers=1 '" +
      file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
  if (::pclose(p) != 0) return false;
  const auto field = [&](const std::string& key) {
    const auto at = text.find(key + "=");
    if (at == std::string::npos) return std::string();
    const auto from = at + key.size() + 1;
    return text.substr(from, text.find('\n', from) - from);
  };
  const double duration = std::atof(field("duration").c_str());
  return field("codec_name") == want.codec && field("channels") == "2" && field("sample_rate") == "44100" &&
         (want.sample_fmt.empty() || field("sample_fmt") == want.sample_fmt) &&
         std::fabs(duration - want.seconds) < 0.5;
}

// Encodes `samples` (interleaved stereo f32 at 44.1 kHz) with the ffmpeg arguments given.
inline bool encode_fixture(const std::filesystem::path& file, const std::vector<float>& samples,
                           const std::string& ffmpeg_args) {
  const std::filesystem::path raw = file.string() + ".f32";
  {
    std::ofstream o(raw, std::ios::binary);
    o.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!o) return false;
  }
  const std::string cmd = "ffmpeg -nostdin -y -v error -f f32le -ar 44100 -ac 2 -i '" + raw.string() + "' " +
                          ffmpeg_args + " '" + file.string() + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(raw);
  return ok;
}

// `file` holding music_signal(want.seconds, 44100, seed) encoded with `ffmpeg_args`, made unless a run
// before this one left one of the format asked for; aborts when ffmpeg fails. The name must tell the
// seed and the signal's version apart: a file of the right format is taken as it is.
inline std::filesystem::path music_fixture(const std::filesystem::path& file, const FixtureFormat& want,
                                           const std::string& ffmpeg_args, std::uint32_t seed = 1) {
  if (!fixture_matches(file, want) &&
      (!encode_fixture(file, music_signal(want.seconds, 44100, seed), ffmpeg_args) ||
       !fixture_matches(file, want)))
    std::abort();
  return file;
}

}  // namespace zv::bench
