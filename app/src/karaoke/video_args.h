// The texts of one karaoke video's ffmpeg run, built without any I/O: the H.264 encoder picked from
// ffmpeg's encoder list, the gradient background source, the audio chain, the logo's size and margin,
// the filter graph and the whole argument list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::karaoke {

// In order of preference.
inline constexpr std::string_view kH264Encoders[] = {"libx264", "libopenh264", "h264_mf"};

// The first candidate that is the second word of a line of `ffmpeg -encoders`; a name that only appears
// in a description does not count. Invalid UTF-8 is read lossily; "\r\n" ends a line like "\n".
std::optional<std::string> karaoke_pick_encoder(std::string_view encoders_output);

// `v` with exactly `decimals` digits after the point, the nearest such value (1.25 -> "1.2500").
std::string karaoke_fixed(double v, int decimals);

// The lavfi input: a slowly moving two-colour gradient of the picture's size, 30 frames a second, lasting
// `duration_s`. The colours are "#rrggbb" texts.
std::string karaoke_background_source(std::uint32_t width, std::uint32_t height, double duration_s,
                                      std::string_view c0, std::string_view c1);

// The sound: the instrumental (input 1), with the vocals (input 2) mixed in at `vocals` when
// `with_vocals`, then sped up or slowed down when the tempo differs from 1 by more than 0.001.
std::string karaoke_audio_chain(bool with_vocals, double vocals, double tempo);

struct LogoPlacement {
  unsigned input = 2;        // 3 when the vocals are an input
  std::uint32_t height = 0;  // 7 % of the picture's height
  std::uint32_t margin = 0;  // 3 % of it
  friend bool operator==(const LogoPlacement&, const LogoPlacement&) = default;
};
LogoPlacement karaoke_logo_placement(bool with_vocals, std::uint32_t picture_height);

// The fonts folder as the subtitle filter's option text: "\" becomes "/", then ":" becomes "\:".
std::string karaoke_fonts_dir_option(std::string_view folder);
// Where the subtitle renderer looks first; fontconfig finds the rest.
inline constexpr std::string_view kFontsDir = "/usr/share/fonts";

// lyrics.ass drawn over the background, the logo in both lower corners, the audio chain labelled [a].
std::string karaoke_filter_graph(std::string_view fonts_option, const LogoPlacement& logo,
                                 std::string_view audio_chain);

struct VideoRun {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string c0;
  std::string c1;
  double duration_s = 0.0;  // the instrumental's duration over the tempo
  double tempo = 1.0;
  double vocals = 0.0;
  std::string encoder;
  std::filesystem::path instrumental;
  std::optional<std::filesystem::path> vocals_file;
  std::filesystem::path output;  // handed over as a file: address, never as a protocol of its own
};

// Every argument after the program, in order; the run's working folder holds lyrics.ass and logo.png.
std::vector<std::string> karaoke_video_args(const VideoRun& run);

}  // namespace zv::karaoke
