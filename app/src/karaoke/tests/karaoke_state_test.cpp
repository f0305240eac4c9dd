/*
 * Checks which folders a karaoke state derives from its data folder for a content digest and for a
 * model name, and that a copy of the state shares the last video and the folder locks with the
 * original.
 */
#include "app/src/karaoke/karaoke_state.h"

#include <gtest/gtest.h>

namespace zv::karaoke {
namespace {

KaraokeState state_at(const std::filesystem::path& data) {
  AiRuntimeState ai = ai_runtime_state_new(data, ChangeNotifier());
  return karaoke_state_new(ai, ai_state_new(ai), ConvertState{}, ChangeNotifier());
}

TEST(KaraokeStateTest, FolderIsNamedByTheFirstSixteenCharactersOfTheDigest) {
  const KaraokeState s = state_at("/data");
  const std::string a(64, 'a');
  std::string b = a;
  // Index 20 lies past the sixteen characters that name the folder, so `b` differs from `a` and
  // still lands beside it.
  b[20] = 'b';
  struct Case {
    std::string sha;
    std::string folder;
  } cases[] = {
      {"0123456789abcdef" + std::string(48, 'f'), "/data/ai-karaoke/0123456789abcdef"},
      {a, "/data/ai-karaoke/aaaaaaaaaaaaaaaa"},
      {b, "/data/ai-karaoke/aaaaaaaaaaaaaaaa"},  // shares the folder of `a`
      {"abc", "/data/ai-karaoke/abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(karaoke_dir(s, c.sha), c.folder) << c.sha;
  EXPECT_EQ(karaoke_model_dir(s, "whisper-small"), "/data/ai-models/whisper-small");
}

TEST(KaraokeStateTest, CopiesShareTheLastVideoAndTheFolderLocks) {
  const KaraokeState s = state_at("/data");
  const KaraokeState copy = s;
  EXPECT_FALSE(s.lastVideo->get());
  // Set through the copy and read through the original.
  copy.lastVideo->set("/out/a.mp4");
  EXPECT_EQ(s.lastVideo->get(), std::filesystem::path("/out/a.mp4"));
  EXPECT_EQ(s.mix_locks->for_folder("k"), copy.mix_locks->for_folder("k"));
  EXPECT_NE(s.mix_locks->for_folder("k"), s.mix_locks->for_folder("j"));
}

}  // namespace
}  // namespace zv::karaoke
