// The karaoke video's ffmpeg texts.
#include "app/src/karaoke/video_args.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "zorvane-base/src/text/utf8.h"

namespace zv::karaoke {

namespace {

// The byte length of the Unicode White_Space character at `at`, 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t at) {
  // Reads past the end give 0, which matches none of the bytes below, so a sequence cut off by the
  // end of the text is no white space.
  const auto byte = [&](std::size_t k) {
    return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0u;
  };
  const unsigned b0 = byte(0);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // U+0085 and the no-break space U+00A0. The three-byte forms follow, beginning with U+1680.
  if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
  if (b0 == 0xE2 && byte(1) == 0x80) {
    // U+2000 to U+200A, U+2028, U+2029 and U+202F share the bytes E2 80 and differ in the third:
    // E2 80 83 is U+2003.
    const unsigned b2 = byte(2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

// The second word of a line, words being separated by runs of white space.
std::string_view second_word(std::string_view line) {
  std::size_t i = 0;
  int word = 0;
  // Each round skips a run of white space and then takes one word. For " V....D libx264 H.264" the
  // first round takes V....D, the second returns libx264, and the rest is never looked at.
  while (i < line.size()) {
    while (i < line.size()) {
      const std::size_t ws = white_space_at(line, i);
      if (ws == 0) break;
      i += ws;
    }
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && white_space_at(line, i) == 0) ++i;
    if (++word == 2) return line.substr(start, i - start);
  }
  // Fewer than two words give an empty view, which equals no encoder name.
  return {};
}

std::uint32_t rounded_u32(double v) {
  const double r = std::round(v);  // halves away from zero
  // Written as a negation so that NaN lands here too, along with zero and negative values.
  if (!(r > 0)) return 0;
  // Tested before the cast, since converting a double that is out of range is undefined behaviour.
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::string_view without_hash(std::string_view colour) {
  return colour.starts_with('#') ? colour.substr(1) : colour;
}

}  // namespace

std::optional<std::string> karaoke_pick_encoder(std::string_view encoders_output) {
  // The views collected below point into this copy, so it must live until the search is over.
  const std::string text = utf8_lossy(encoders_output);
  std::vector<std::string_view> seconds;
  std::string_view rest = text;
  while (!rest.empty()) {
    // Without a newline the position is npos: substr then takes all that is left, and the rest
    // becomes empty, which ends the loop.
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    seconds.push_back(second_word(line));
  }
  // Candidates form the outer loop, so an earlier candidate wins wherever it stands in the list.
  for (std::string_view candidate : kH264Encoders) {
    for (std::string_view word : seconds)
      if (word == candidate) return std::string(candidate);
  }
  return std::nullopt;
}

std::string karaoke_fixed(double v, int decimals) {
  // The largest double has 309 digits before the point, so with a sign and the three or four
  // decimals used here each finite value fits.
  char buf[400];
  // to_chars ignores the locale, so the separator is a point everywhere. A decimal comma would
  // split the filter text, where commas separate filters.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Stream 0 of the video: a moving gradient between two colours, from the top left corner to the
// bottom right, at 30 frames a second. The duration has the same three decimals as the output's
// -t.
std::string karaoke_background_source(std::uint32_t width, std::uint32_t height, double duration_s,
                                      std::string_view c0, std::string_view c1) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  std::string s = "gradients=s=" + w + "x" + h + ":r=30:d=" + karaoke_fixed(duration_s, 3);
  s += ":c0=0x";
  s += without_hash(c0);
  s += ":c1=0x";
  s += without_hash(c1);
  s += ":x0=0:y0=0:x1=" + w + ":y1=" + h + ":speed=0.03";
  return s;
}

std::string karaoke_audio_chain(bool with_vocals, double vocals, double tempo) {
  // Input 1 is the instrumental and input 2 the vocals. The last filter's output is left without a
  // label, because the filter graph appends [a] to it.
  std::string chain = with_vocals ? "[2:a]volume=" + karaoke_fixed(vocals, 3) +
                                        "[g];[1:a][g]amix=inputs=2:normalize=0:duration=first"
                                  : std::string("[1:a]anull");
  // Within 0.001 of 1 the tempo filter is left out. 1.0005 adds nothing, 1.25 adds atempo=1.2500
  // after the mix, so both voices are stretched together.
  if (std::fabs(tempo - 1.0) > 0.001) chain += ",atempo=" + karaoke_fixed(tempo, 4);
  return chain;
}

LogoPlacement karaoke_logo_placement(bool with_vocals, std::uint32_t picture_height) {
  // The logo is the last input, so the vocals file pushes it from 2 to 3. For a height of 1080 the
  // result is 3, 76 and 32 with vocals.
  return LogoPlacement{.input = with_vocals ? 3u : 2u,
                       .height = rounded_u32(0.07 * picture_height),
                       .margin = rounded_u32(0.03 * picture_height)};
}

// Makes the folder fit for a filter option: a colon would end the option and a backslash would
// escape what follows it.
std::string karaoke_fonts_dir_option(std::string_view folder) {
  std::string out;
  out.reserve(folder.size() + 4);
  for (char c : folder) {
    if (c == '\\')
      out += '/';
    else if (c == ':')
      out += "\\:";
    else
      out += c;
  }
  return out;
}

std::string karaoke_filter_graph(std::string_view fonts_option, const LogoPlacement& logo,
                                 std::string_view audio_chain) {
  const std::string indent(17, ' ');
  const std::string m = std::to_string(logo.margin);
  // lyrics.ass has no folder, so ffmpeg must be started in the one that holds it. The same goes
  // for logo.png in the argument list.
  std::string g = "[0:v]ass=lyrics.ass:fontsdir='";
  g += fonts_option;
  g += "'[t];";
  // scale=-2 derives the width from the height, keeps the proportions and makes it even. The logo
  // is split because a labelled output can feed one filter only, and it is drawn twice.
  g += indent + "[" + std::to_string(logo.input) + ":v]format=rgba,scale=-2:" + std::to_string(logo.height) +
       ",split[l1][l2];";
  // First the lower left corner, then the lower right one on top of that result. H and h are the
  // heights of picture and logo: 1080 - 76 - 32 puts the logo's top edge at 972.
  g += indent + "[t][l1]overlay=x=" + m + ":y=H-h-" + m + "[o];";
  g += indent + "[o][l2]overlay=x=W-w-" + m + ":y=H-h-" + m + "[v];";
  g += audio_chain;
  g += "[a]";
  return g;
}

std::vector<std::string> karaoke_video_args(const VideoRun& run) {
  // This one flag sets the logo's input number, the audio chain and the extra -i below, which must
  // agree for the graph to name the right streams.
  const bool with_vocals = run.vocals_file.has_value();
  const std::string graph = karaoke_filter_graph(karaoke_fonts_dir_option(kFontsDir),
                                                 karaoke_logo_placement(with_vocals, run.height),
                                                 karaoke_audio_chain(with_vocals, run.vocals, run.tempo));
  std::vector<std::string> args = {
      "-hide_banner",
      "-nostdin",
      "-y",
      "-f",
      "lavfi",
      "-i",
      karaoke_background_source(run.width, run.height, run.duration_s, run.c0, run.c1),
      "-i",
      run.instrumental.string()};
  // Has to come between the instrumental and the logo, since ffmpeg numbers its inputs in the
  // order given.
  if (with_vocals) args.insert(args.end(), {"-i", run.vocals_file->string()});
  // The output is the user's path: as a file: address no name of theirs can select another protocol.
  args.insert(args.end(), {"-i",
                           "logo.png",
                           "-filter_complex",
                           graph,
                           "-map",
                           "[v]",
                           "-map",
                           "[a]",
                           "-c:v",
                           run.encoder,
                           "-b:v",
                           "8M",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:a",
                           "aac",
                           "-b:a",
                           "192k",
                           "-t",
                           karaoke_fixed(run.duration_s, 3),
                           "-movflags",
                           "+faststart",
                           "-f",
                           "mp4",
                           "-progress",
                           "pipe:1",
                           "-nostats",
                           "file:" + run.output.string()});
  return args;
}

}  // namespace zv::karaoke
