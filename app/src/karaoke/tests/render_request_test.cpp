// The checks of a karaoke render request: each rule's bounds, the order in which they are tried, and the
// refusal of an output that is not an absolute path in an existing folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "app/src/karaoke/render_request.h"

namespace zv::karaoke {
namespace {

// A request that passes every check, so that a row's change alone decides its result. The output
// lies in the temporary directory because its folder has to exist; the file itself need not. An
// empty `ass` is accepted.
RenderRequest valid() {
  RenderRequest r;
  r.ass = "";
  r.out = (std::filesystem::temp_directory_path() / "v.mp4").string();
  r.width = 640;
  r.height = 360;
  r.c0 = "#112233";
  r.c1 = "#aBcDeF";
  r.tempo = 1.0;
  r.vocals = 0.0;
  return r;
}

// The rule is `#` and six hexadecimal digits of either case. "1234567" has the right length but no
// `#`, and "#12 456" has a space among its digits. The last row starts with a full-width sign,
// which is several bytes in UTF-8 and not `#`.
TEST(KaraokeRenderCheck, Colours) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"#aBcDeF", true},  {"#000000", true},  {"#12345", false},
               {"#12345G", false}, {"1234567", false}, {"#1234567", false},
               {"", false},        {"#12 456", false}, {"＃12345", false}};
  for (const auto& c : cases) EXPECT_EQ(karaoke_color_valid(c.text), c.valid) << c.text;
}

// The rules are tried in a fixed order, and the first one broken gives the detail: couleur,
// taille, tempo (which also covers vocals), mp4, chemin. NaN needs its own row because it compares
// false with both bounds, so a test for "too small or too large" would let it through.
TEST(KaraokeRenderCheck, EachRuleAndItsDetail) {
  // Absolute and ending in .mp4, so only the absent folder can cause the refusal.
  const std::string missing =
      (std::filesystem::temp_directory_path() / "no-such-folder-zv" / "v.mp4").string();
  struct Case {
    const char* name;
    std::function<void(RenderRequest&)> change;
    const char* detail;  // nullptr: accepted
  } cases[] = {
      {"valid", [](RenderRequest&) {}, nullptr},
      {"smallest width, largest height",
       [](RenderRequest& r) {
         // Both limits are themselves allowed. Height 1081 lies between the accepted 360 and 3840
         // and is refused as odd, while 3842 is even and fails on the limit alone.
         r.width = 320;
         r.height = 3840;
       },
       nullptr},
      {"bounds of tempo and vocals",
       [](RenderRequest& r) {
         // The ends of both ranges are included: tempo 0.5 to 2, vocals 0 to 1.
         r.tempo = 0.5;
         r.vocals = 1.0;
       },
       nullptr},
      {"tempo 2", [](RenderRequest& r) { r.tempo = 2.0; }, nullptr},
      {"upper-case extension",
       [](RenderRequest& r) { r.out = (std::filesystem::temp_directory_path() / "V.MP4").string(); },
       nullptr},
      {"c0 of five digits", [](RenderRequest& r) { r.c0 = "#12345"; }, "couleur"},
      {"c1 beyond f", [](RenderRequest& r) { r.c1 = "#12345G"; }, "couleur"},
      {"width 319", [](RenderRequest& r) { r.width = 319; }, "taille"},
      {"width 1281", [](RenderRequest& r) { r.width = 1281; }, "taille"},
      {"height 3842", [](RenderRequest& r) { r.height = 3842; }, "taille"},
      {"height 1081", [](RenderRequest& r) { r.height = 1081; }, "taille"},
      {"width 4000",
       [](RenderRequest& r) {
         r.width = 4000;
         r.height = 720;
       },
       "taille"},
      {"tempo 2.01", [](RenderRequest& r) { r.tempo = 2.01; }, "tempo"},
      {"tempo 0.49", [](RenderRequest& r) { r.tempo = 0.49; }, "tempo"},
      {"tempo NaN", [](RenderRequest& r) { r.tempo = std::nan(""); }, "tempo"},
      {"vocals 1.2", [](RenderRequest& r) { r.vocals = 1.2; }, "tempo"},
      {"vocals below 0", [](RenderRequest& r) { r.vocals = -0.01; }, "tempo"},
      {"mkv", [](RenderRequest& r) { r.out = "/tmp/v.mkv"; }, "mp4"},
      {"no extension", [](RenderRequest& r) { r.out = "/tmp/v"; }, "mp4"},
      {"mp4 only as a folder", [](RenderRequest& r) { r.out = "/tmp/a.mp4/v"; }, "mp4"},
      {"relative", [](RenderRequest& r) { r.out = "v.mp4"; }, "chemin"},
      {"missing folder", [&](RenderRequest& r) { r.out = missing; }, "chemin"},
      {"protocol", [](RenderRequest& r) { r.out = "tcp://127.0.0.1:9/v.mp4"; }, "chemin"},
      {"bad colour and bad size",
       [](RenderRequest& r) {
         r.c0 = "red";
         r.width = 1;
       },
       "couleur"},
      {"bad size and bad tempo",
       [](RenderRequest& r) {
         r.width = 1;
         r.tempo = 9;
       },
       "taille"},
      {"bad vocals and bad extension",
       [](RenderRequest& r) {
         // The output is wrong twice, in extension and in being relative, yet the vocals are
         // reported because they are checked earlier.
         r.vocals = 2;
         r.out = "v.mkv";
       },
       "tempo"},
      {"bad extension, relative", [](RenderRequest& r) { r.out = "v.mkv"; }, "mp4"},
  };
  for (const auto& c : cases) {
    RenderRequest r = valid();
    c.change(r);
    const auto checked = karaoke_render_check(r);
    if (!c.detail) {
      EXPECT_TRUE(checked.ok()) << c.name << ": " << (checked.ok() ? "" : apperror_display(checked.error()));
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.name;
    // Compares the whole error, so the code has to match as well as the detail.
    EXPECT_EQ(checked.error(), app_error_new("karaoke.badRequest", c.detail)) << c.name;
  }
}

}  // namespace
}  // namespace zv::karaoke
