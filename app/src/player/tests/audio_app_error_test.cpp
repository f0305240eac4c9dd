/*
 * Checks that an engine error turned into an app error keeps its code and carries its detail as
 * one parameter, which is present even when the detail is empty.
 */
#include "app/src/player/audio_app_error.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(AudioAppError, KeepsTheEngineCodeAndItsDetail) {
  const struct {
    zv::audio::AudioError in;
    const char* display;
  } cases[] = {
      {{"audio.noDevice", ""}, R"(audio.noDevice {"detail": ""})"},
      {{"audio.deviceLost", "hw:1 gone"}, R"(audio.deviceLost {"detail": "hw:1 gone"})"},
  };
  for (const auto& c : cases) {
    const AppError e = apperror_from_audio(c.in);
    EXPECT_EQ(e.code, c.in.code);
    ASSERT_EQ(e.params.count("detail"), 1u) << c.in.code;
    EXPECT_EQ(apperror_display(e), c.display);
  }
}

}  // namespace
}  // namespace zv
