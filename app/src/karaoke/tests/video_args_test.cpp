// The karaoke video's ffmpeg texts: the encoder picked from an encoder list, the background source, the
// audio chain, the logo numbers, the filter graph and the whole argument list, for a render with and
// one without the vocals.
#include <gtest/gtest.h>

#include "app/src/karaoke/video_args.h"

namespace zv::karaoke {
namespace {

// The same 17 spaces that the filter graph puts before its later parts. The graph is compared as
// one string, so they count.
const std::string kIndent(17, ' ');

// The order of the candidates decides, not the order of the list: the first case names libx264
// last and still gets it.
TEST(KaraokeVideoArgs, PicksTheFirstCandidateNamedAsSecondWord) {
  // The legend has second words too, "=" in two of its lines, and lines with a single word. None
  // of them may be taken for an encoder.
  const std::string head = "Encoders:\n V..... = Video\n A..... = Audio\n ------\n";
  // In the fourth case the second words are libx265 and mpeg4, so names further along the line
  // don't count. The no-break space is two bytes and the space after the name three, and both must
  // end a word. The stray 0xFF becomes a replacement character that sticks to the first word,
  // which leaves libopenh264 as the second.
  struct Case {
    const char* name;
    std::string list;
    std::optional<std::string> encoder;
  } cases[] = {
      {"all three: libx264 first",
       head + " V....D h264_mf  H264 via MF\n V....D libopenh264 OpenH264\n V....D libx264 H.264 / AVC\n",
       "libx264"},
      {"openh264 and mf",
       head + " V....D libopenh264          OpenH264 Cisco (codec h264)\n V....D h264_mf   MF\n",
       "libopenh264"},
      {"mf only, CRLF lines", head + " V....D h264_mf\tH264 via MediaFoundation\r\n A....D aac  AAC\r\n",
       "h264_mf"},
      {"named in a description only",
       head + " V....D libx265  not libx264, merely mentions it\n V....D mpeg4 libx264 libopenh264\n",
       std::nullopt},
      {"first word does not count", "libx264 V....D something\n", std::nullopt},
      {"no-break space separates words", " V....D\xC2\xA0libx264\xE2\x80\x83H.264\n", "libx264"},
      {"invalid bytes around it", " V....D\xFF libopenh264 \xC3(x)\n", "libopenh264"},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(karaoke_pick_encoder(c.list), c.encoder) << c.name;
}

TEST(KaraokeVideoArgs, FixedDecimalsAreTheNearest) {
  // 3.0 / 1.0005 is 2.99850…, just over the half, so it goes up to 2.999, and 2.39951 goes up to
  // 2.400. Trailing zeros stay, so the number of decimals is fixed. Durations and volumes use
  // three decimals, the tempo four.
  struct Case {
    double v;
    int decimals;
    const char* text;
  } cases[] = {{2.4, 3, "2.400"},     {3.0 / 1.0005, 3, "2.999"}, {1.25, 4, "1.2500"},
               {1.0005, 4, "1.0005"}, {0.25, 3, "0.250"},         {0.0, 3, "0.000"},
               {2.39951, 3, "2.400"}, {180.0 / 0.5, 3, "360.000"}};
  for (const auto& c : cases) EXPECT_EQ(karaoke_fixed(c.v, c.decimals), c.text) << c.v;
}

// The first number is the logo's ffmpeg input: 3 when the vocals take input 2, otherwise 2. The
// others are 7 % and 3 % of the picture's height.
TEST(KaraokeVideoArgs, LogoNumbersRoundHalvesAwayFromZero) {
  EXPECT_EQ(karaoke_logo_placement(true, 1080), (LogoPlacement{3, 76, 32}));  // 75.6, 32.4
  EXPECT_EQ(karaoke_logo_placement(false, 720), (LogoPlacement{2, 50, 22}));  // 50.4, 21.6
  // 268.8 goes up to 269 and 115.2 down to 115.
  EXPECT_EQ(karaoke_logo_placement(false, 3840), (LogoPlacement{2, 269, 115}));
  EXPECT_EQ(karaoke_logo_placement(false, 50).height, 4u);  // 3.5
}

// In a filter option a colon separates options and a backslash escapes, so the colon gets a
// backslash and the folder's own backslashes become slashes. In plain text the first result reads
// C\:/Windows/Fonts.
TEST(KaraokeVideoArgs, FontsFolderIsEscapedForTheFilterOption) {
  EXPECT_EQ(karaoke_fonts_dir_option("C:\\Windows\\Fonts"), "C\\:/Windows/Fonts");
  EXPECT_EQ(karaoke_fonts_dir_option("/usr/share/fonts"), "/usr/share/fonts");
}

TEST(KaraokeVideoArgs, AudioChains) {
  // A tempo 0.0005 away from 1 is within the tolerance of 0.001, so the sound passes unchanged
  // through anull.
  EXPECT_EQ(karaoke_audio_chain(false, 0.0, 1.0005), "[1:a]anull");
  // This is the edge of the tolerance: as doubles, 1 - 0.999 comes out slightly above 0.001, so
  // the tempo filter is added.
  EXPECT_EQ(karaoke_audio_chain(false, 0.0, 0.999), "[1:a]anull,atempo=0.9990");
  // The vocals are scaled first and then mixed under the label [g]. normalize=0 keeps amix from
  // turning its inputs down, and duration=first ends the mix with the instrumental.
  EXPECT_EQ(karaoke_audio_chain(true, 0.25, 1.25),
            "[2:a]volume=0.250[g];[1:a][g]amix=inputs=2:normalize=0:duration=first,atempo=1.2500");
  // Full volume is still written out as volume=1.000, and a tempo of exactly 1 adds nothing.
  EXPECT_EQ(karaoke_audio_chain(true, 1.0, 1.0),
            "[2:a]volume=1.000[g];[1:a][g]amix=inputs=2:normalize=0:duration=first");
}

// With vocals there are four inputs, numbered in the order of their -i options: 0 the background,
// 1 the instrumental, 2 the vocals, 3 the logo. The graph refers to them by these numbers, so the
// list and the graph must change together.
TEST(KaraokeVideoArgs, WithVocalsAtTempo125) {
  VideoRun run{.width = 1920,
               .height = 1080,
               .c0 = "#102030",
               .c1 = "#A0b0C0",
               .duration_s = 3.0 / 1.25,
               .tempo = 1.25,
               .vocals = 0.25,
               .encoder = "libx264",
               .instrumental = "/d/ai-karaoke/k/instrumental.wav",
               .vocals_file = std::filesystem::path("/d/ai-karaoke/k/vocals.wav"),
               .output = "/out/Song.MP4.1-1-a.part"};
  // The duration 3.0 / 1.25 = 2.4 appears as 2.400 here and again after -t. Each colour swaps its
  // # for 0x and keeps its mix of upper and lower case.
  const std::string source =
      "gradients=s=1920x1080:r=30:d=2.400:c0=0x102030:c1=0xA0b0C0:x0=0:y0=0:x1=1920:y1=1080:speed=0.03";
  EXPECT_EQ(karaoke_background_source(run.width, run.height, run.duration_s, run.c0, run.c1), source);
  // At a height of 1080 the logo is 76 high with a margin of 32. The picture flows through the
  // labels [t], [o] and [v], the logo through [l1] and [l2], and the sound ends in [a].
  const std::string graph =
      "[0:v]ass=lyrics.ass:fontsdir='/usr/share/fonts'[t];" + kIndent +
      "[3:v]format=rgba,scale=-2:76,split[l1][l2];" + kIndent + "[t][l1]overlay=x=32:y=H-h-32[o];" + kIndent +
      "[o][l2]overlay=x=W-w-32:y=H-h-32[v];"
      "[2:a]volume=0.250[g];[1:a][g]amix=inputs=2:normalize=0:duration=first,atempo=1.2500[a]";
  // Order matters to ffmpeg: options before an -i belong to that input, and those after the last
  // input belong to the output. The format is named with -f mp4 because the file name ends in
  // .part, from which it couldn't be told.
  const std::vector<std::string> want = {"-hide_banner",
                                         "-nostdin",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         source,
                                         "-i",
                                         "/d/ai-karaoke/k/instrumental.wav",
                                         "-i",
                                         "/d/ai-karaoke/k/vocals.wav",
                                         "-i",
                                         "logo.png",
                                         "-filter_complex",
                                         graph,
                                         "-map",
                                         "[v]",
                                         "-map",
                                         "[a]",
                                         "-c:v",
                                         "libx264",
                                         "-b:v",
                                         "8M",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-c:a",
                                         "aac",
                                         "-b:a",
                                         "192k",
                                         "-t",
                                         "2.400",
                                         "-movflags",
                                         "+faststart",
                                         "-f",
                                         "mp4",
                                         "-progress",
                                         "pipe:1",
                                         "-nostats",
                                         "file:/out/Song.MP4.1-1-a.part"};
  EXPECT_EQ(karaoke_video_args(run), want);
}

// The missing vocals file moves the logo to input 2. The tempo is too close to 1 for a tempo
// filter, yet the duration is still divided by it.
TEST(KaraokeVideoArgs, WithoutVocalsAtTempo10005) {
  // The absent file selects the branch without vocals, not the volume of 0.0.
  VideoRun run{.width = 1280,
               .height = 720,
               .c0 = "#000000",
               .c1 = "#ffffff",
               .duration_s = 3.0 / 1.0005,
               .tempo = 1.0005,
               .vocals = 0.0,
               .encoder = "libopenh264",
               .instrumental = "/d/k/instrumental.wav",
               .vocals_file = std::nullopt,
               .output = "/o/v.mp4.part"};
  // 3.0 / 1.0005 is about 2.9985007, written as 2.999 here and after -t.
  const std::string source =
      "gradients=s=1280x720:r=30:d=2.999:c0=0x000000:c1=0xffffff:x0=0:y0=0:x1=1280:y1=720:speed=0.03";
  // 720 × 0.07 = 50.4 gives a height of 50, and 720 × 0.03 = 21.6 a margin of 22. The sound goes
  // through anull, so there is still a filter whose output can carry the label [a] that -map asks
  // for.
  const std::string graph = "[0:v]ass=lyrics.ass:fontsdir='/usr/share/fonts'[t];" + kIndent +
                            "[2:v]format=rgba,scale=-2:50,split[l1][l2];" + kIndent +
                            "[t][l1]overlay=x=22:y=H-h-22[o];" + kIndent +
                            "[o][l2]overlay=x=W-w-22:y=H-h-22[v];" + "[1:a]anull[a]";
  // The same list as with vocals, less one -i and its file. The options of the output keep their
  // order.
  const std::vector<std::string> want = {"-hide_banner",
                                         "-nostdin",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         source,
                                         "-i",
                                         "/d/k/instrumental.wav",
                                         "-i",
                                         "logo.png",
                                         "-filter_complex",
                                         graph,
                                         "-map",
                                         "[v]",
                                         "-map",
                                         "[a]",
                                         "-c:v",
                                         "libopenh264",
                                         "-b:v",
                                         "8M",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-c:a",
                                         "aac",
                                         "-b:a",
                                         "192k",
                                         "-t",
                                         "2.999",
                                         "-movflags",
                                         "+faststart",
                                         "-f",
                                         "mp4",
                                         "-progress",
                                         "pipe:1",
                                         "-nostats",
                                         "file:/o/v.mp4.part"};
  EXPECT_EQ(karaoke_video_args(run), want);
}

}  // namespace
}  // namespace zv::karaoke
